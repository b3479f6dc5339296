// The internet rule with the real nft, inside a network namespace each test
// makes for itself: addresses on its loopback stand for the internet
// (203.0.113.5, 2001:db8::6), the LAN (192.168.77.1) and a hub at a public
// address (198.51.100.10, 203.0.113.7, 2001:db8::5). nft, the listeners and
// the probes all run on the namespace's thread, so nothing here touches the
// machine's own firewall.

#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/asio/ip/address.hpp>

#include "agent/pc/web_rules.hpp"
#include "agent/testing/firewall_probe.hpp"
#include "agent/testing/log_capture.hpp"
#include "base/files.hpp"
#include "base/temp_folder.hpp"
#include "mdns/testing/netns.hpp"
#include "platform/testing/recording_tool.hpp"

namespace lab::agent::pc {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using mdns::testing::in_private_namespace;
using mdns::testing::NetNamespace;

constexpr std::uint16_t kPort = 8443;
const std::vector<std::string> kAddresses = {"203.0.113.5",   "203.0.113.7", "192.168.77.1",
                                             "198.51.100.10", "2001:db8::5", "2001:db8::6"};

using agent::testing::real_nft;

#define REQUIRE_REAL_NFT()                                                                        \
  do {                                                                                            \
    LAB_REQUIRE_NAMESPACES(true);                                                                 \
    if (!real_nft()) {                                                                            \
      if (mdns::testing::running_in_ci()) FAIL() << "nft is needed under CI (scripts/bootstrap)"; \
      GTEST_SKIP() << "nft is not installed (Debian's nftables)";                                 \
    }                                                                                             \
  } while (false)

// Whether a TCP connection to address:kPort opens within 300 ms; blocking.
// A blocked address takes the whole wait, so it is short.
bool connects(const std::string& address) {
  return agent::testing::tcp_connects(address, kPort, 300ms);
}

// Whether a connection that should open does: one on the loopback opens at
// once, and the long wait only rides out a loaded machine.
bool reaches(const std::string& address) {
  return agent::testing::tcp_connects(address, kPort, 5s);
}

// A namespace with the addresses on its loopback, a listener on each, and a
// root whose nft is the real one and whose resolvectl records.
class Lab {
 public:
  static std::unique_ptr<Lab> make() {
    auto ns = NetNamespace::create();
    if (!ns) {
      ADD_FAILURE() << ns.error().describe();
      return nullptr;
    }
    auto lab = std::unique_ptr<Lab>(new Lab(std::move(*ns)));
    for (const auto& address : kAddresses) {
      const bool v6 = address.find(':') != std::string::npos;
      std::vector<std::string> args = {"addr", "add", address + (v6 ? "/128" : "/32"), "dev", "lo"};
      if (v6) args.emplace_back("nodad");
      if (auto added = lab->ns->ip(args); !added) {
        ADD_FAILURE() << added.error().describe();
        return nullptr;
      }
    }
    bool listening = true;
    lab->ns->run([&] {
      for (const auto& address : kAddresses) {
        const int fd = agent::testing::tcp_listen(address, kPort);
        listening = listening && fd >= 0;
        lab->listeners.push_back(fd);
      }
    });
    if (!listening) {
      ADD_FAILURE() << "could not listen on the namespace's addresses";
      return nullptr;
    }
    return lab;
  }

  ~Lab() {
    for (const int fd : listeners) {
      if (fd >= 0) ::close(fd);
    }
  }

  // Runs `task` on the namespace's thread.
  void run(const std::function<void()>& task) { ns->run(task); }

  std::unique_ptr<NetNamespace> ns;
  TempFolder root;
  platform::testing::RecordingTool resolvectl{root / "usr/bin/resolvectl"};
  std::unique_ptr<platform::ToolRunner> runner = platform::make_tool_runner();
  std::unique_ptr<platform::Firewall> firewall = platform::make_firewall(*runner, root.path());
  WebTools tools = web_tools_under(*runner, *firewall, root.path(), true);
  WebState state;
  std::vector<int> listeners;

 private:
  explicit Lab(std::unique_ptr<NetNamespace> made) : ns(std::move(made)) {
    std::filesystem::create_directories(root / "usr/sbin");
    std::filesystem::create_directories(root / "etc");
    std::filesystem::create_symlink(*real_nft(), root / "usr/sbin/nft");
    (void)files::replace_file(tools.hosts_file, "127.0.0.1 localhost\n", files::kReadableByAll);
    tools.probes = {{.address = asio::ip::make_address("203.0.113.5"), .port = kPort},
                    {.address = asio::ip::make_address("2001:db8::6"), .port = kPort}};
    tools.probe_timeout = 300ms;
  }
};

TEST(InternetOffInANamespace, KeepsTheLanAndTheHubAndOnUndoesIt) {
  REQUIRE_REAL_NFT();
  auto lab = Lab::make();
  ASSERT_NE(lab, nullptr);
  lab->run([&] {
    ASSERT_TRUE(in_private_namespace());
    for (const auto& address : kAddresses) EXPECT_TRUE(reaches(address)) << address << " before";
    lab->state.hub_ip = asio::ip::make_address("198.51.100.10");

    EXPECT_EQ(run_internet_action(lab->state, lab->tools, false), std::nullopt);
    EXPECT_TRUE(lab->state.internet_off);
    EXPECT_FALSE(connects("203.0.113.5"));
    EXPECT_FALSE(connects("2001:db8::6"));
    EXPECT_TRUE(reaches("192.168.77.1"));
    EXPECT_TRUE(reaches("198.51.100.10"));
    auto there = lab->firewall->has_internet_rule();
    ASSERT_TRUE(there.has_value()) << there.error().describe();
    EXPECT_TRUE(*there);

    EXPECT_EQ(run_internet_action(lab->state, lab->tools, true), std::nullopt);
    EXPECT_FALSE(lab->state.internet_off);
    for (const auto& address : kAddresses) EXPECT_TRUE(reaches(address)) << address << " after";
    there = lab->firewall->has_internet_rule();
    ASSERT_TRUE(there.has_value()) << there.error().describe();
    EXPECT_FALSE(*there);
    // Deleting what is gone is success too.
    EXPECT_EQ(run_internet_action(lab->state, lab->tools, true), std::nullopt);
  });
}

TEST(InternetOffInANamespace, AnIpv6HubStaysReachableWhileOtherIpv6IsBlocked) {
  REQUIRE_REAL_NFT();
  auto lab = Lab::make();
  ASSERT_NE(lab, nullptr);
  lab->run([&] {
    ASSERT_TRUE(in_private_namespace());
    lab->state.hub_ip = asio::ip::make_address("2001:db8::5");
    EXPECT_EQ(run_internet_action(lab->state, lab->tools, false), std::nullopt);
    EXPECT_TRUE(reaches("2001:db8::5"));
    EXPECT_FALSE(connects("2001:db8::6"));
    EXPECT_FALSE(connects("203.0.113.5"));
    EXPECT_TRUE(reaches("192.168.77.1"));
  });
}

TEST(InternetOffInANamespace, ANewHubAddressIsLetThrough) {
  REQUIRE_REAL_NFT();
  auto lab = Lab::make();
  ASSERT_NE(lab, nullptr);
  lab->run([&] {
    ASSERT_TRUE(in_private_namespace());
    allow_new_hub_address(lab->state, lab->tools, asio::ip::make_address("198.51.100.10"));
    EXPECT_EQ(run_internet_action(lab->state, lab->tools, false), std::nullopt);
    EXPECT_FALSE(connects("203.0.113.7"));

    allow_new_hub_address(lab->state, lab->tools, asio::ip::make_address("203.0.113.7"));
    EXPECT_TRUE(lab->state.internet_off);
    EXPECT_TRUE(reaches("203.0.113.7"));
    EXPECT_FALSE(connects("198.51.100.10"));
    EXPECT_FALSE(connects("203.0.113.5"));
  });
}

TEST(InternetOffInANamespace, AScriptNftRefusesLeavesTheTableThatWasThere) {
  REQUIRE_REAL_NFT();
  auto lab = Lab::make();
  ASSERT_NE(lab, nullptr);
  lab->run([&] {
    ASSERT_TRUE(in_private_namespace());
    EXPECT_EQ(run_internet_action(lab->state, lab->tools, false), std::nullopt);
    auto refused = lab->firewall->put_internet_rule({.ipv4 = {"300.1.1.1"}, .ipv6 = {"2000::/3"}});
    ASSERT_FALSE(refused.has_value());
    EXPECT_TRUE(refused.error().describe().starts_with("Windows Firewall refused: Error: "))
        << refused.error().describe();
    auto there = lab->firewall->has_internet_rule();
    ASSERT_TRUE(there.has_value()) << there.error().describe();
    EXPECT_TRUE(*there);
    EXPECT_FALSE(connects("203.0.113.5"));
    EXPECT_TRUE(reaches("192.168.77.1"));
  });
}

TEST(InternetOffInANamespace, TheStartCleanUpRemovesWhatAnEarlierRunLeft) {
  REQUIRE_REAL_NFT();
  auto lab = Lab::make();
  ASSERT_NE(lab, nullptr);
  testing::LogCapture logs;
  lab->run([&] {
    ASSERT_TRUE(in_private_namespace());
    // An earlier run blocked a site, turned the internet off and died.
    WebState earlier;
    EXPECT_EQ(run_block_sites_action(earlier, lab->tools, {"example.com"}), std::nullopt);
    EXPECT_EQ(run_internet_action(earlier, lab->tools, false), std::nullopt);
    EXPECT_FALSE(connects("203.0.113.5"));

    clean_up_lesson_leftovers(lab->tools);
    auto there = lab->firewall->has_internet_rule();
    ASSERT_TRUE(there.has_value()) << there.error().describe();
    EXPECT_FALSE(*there);
    EXPECT_TRUE(reaches("203.0.113.5"));
    auto hosts = files::read_file(lab->tools.hosts_file);
    ASSERT_TRUE(hosts.has_value());
    EXPECT_EQ(*hosts, "127.0.0.1 localhost\n");
  });
  EXPECT_EQ(logs.count("websites blocked by an earlier lesson unblocked"), 1u);
  // One flush for the block, one for the clean-up.
  EXPECT_EQ(lab->resolvectl.runs().size(), 2u);
}

}  // namespace
}  // namespace lab::agent::pc
