// The internet rule and blocked websites carried out by the real seatwarden,
// paired with the real tutorbay, inside a network namespace the test makes:
// the hub's agent port on 198.51.100.10 (a public address on the
// namespace's loopback), the PC's nft a link to the machine's real one, and
// listeners on that loopback standing for the internet (203.0.113.5) and the
// LAN (192.168.77.1). Every program and probe starts on the namespace's
// thread, so the rules live and die with the namespace and nothing touches
// the machine's own firewall. Root only; under CI a missing namespace or nft
// fails instead of skipping.

#include <gtest/gtest.h>

#include <unistd.h>

#include <csignal>
#include <filesystem>

#include "agent/pc/web_rules.hpp"
#include "agent/testing/firewall_probe.hpp"
#include "mdns/testing/netns.hpp"
#include "paired_pc.hpp"
#include "platform/firewall.hpp"
#include "platform/tool_runner.hpp"

namespace lab::e2e {
namespace {

namespace pr = protocol;
using agent::testing::real_nft;
using agent::testing::tcp_connects;
using mdns::testing::NetNamespace;
using namespace std::chrono_literals;

constexpr std::uint16_t kPort = 8443;
constexpr std::string_view kHubAddress = "198.51.100.10";
constexpr std::string_view kInternet = "203.0.113.5";
constexpr std::string_view kLan = "192.168.77.1";
constexpr std::string_view kHosts = "127.0.0.1 localhost\n::1 localhost\n";

class PcInternet : public PairedPc {
 protected:
  void SetUp() override {
    LAB_REQUIRE_NAMESPACES(true);
    if (!real_nft()) {
      if (mdns::testing::running_in_ci()) FAIL() << "nft is needed under CI (scripts/bootstrap)";
      GTEST_SKIP() << "nft is not installed (Debian's nftables)";
    }
    auto made = NetNamespace::create();
    ASSERT_TRUE(made) << made.error().describe();
    ns_ = std::move(*made);
    for (const auto address : {kHubAddress, kInternet, kLan}) {
      auto added = ns_->ip({"addr", "add", std::string(address) + "/32", "dev", "lo"});
      ASSERT_TRUE(added) << added.error().describe();
    }
    bool inside = false;
    ns_->run([&] {
      inside = mdns::testing::in_private_namespace();
      for (const auto address : {kInternet, kLan})
        listeners_.push_back(agent::testing::tcp_listen(std::string(address), kPort));
    });
    // Nothing below may reach the machine's own firewall.
    ASSERT_TRUE(inside);
    for (const int fd : listeners_) ASSERT_GE(fd, 0);

    std::filesystem::create_directories(root_.path() / "usr/sbin");
    std::filesystem::create_symlink(*real_nft(), root_.path() / "usr/sbin/nft");
    resolvectl_.emplace(recording_tool("usr/bin/resolvectl"));
    ASSERT_TRUE(write_hosts(kHosts));

    ns_->run([&] { PairedPc::SetUp(); });
    if (HasFatalFailure()) return;
    ns_->run([&] { agent_ = run(); });
    ASSERT_TRUE(device_event([](const pr::DeviceView& d) { return d.presence == pr::Presence::online; }))
        << agent_->err();
  }

  void TearDown() override {
    for (const int fd : listeners_) {
      if (fd >= 0) ::close(fd);
    }
  }

  hub::testing::TutorbayOptions hub_options() const override { return {.agent_host = std::string(kHubAddress)}; }

  // Whether a connection from inside the namespace opens within 300 ms; a
  // blocked address takes the whole wait.
  bool connects(std::string_view address) { return connects_within(address, std::chrono::milliseconds(300)); }

  // Whether a connection that should open does; the long wait only rides
  // out a loaded machine.
  bool reaches(std::string_view address) { return connects_within(address, std::chrono::seconds(5)); }

  bool connects_within(std::string_view address, std::chrono::milliseconds limit) {
    bool connected = false;
    ns_->run([&] { connected = tcp_connects(std::string(address), kPort, limit); });
    return connected;
  }

  // Whether the namespace's nftables hold the internet rule's table.
  bool rule_there() {
    std::optional<bool> there;
    ns_->run([&] {
      const auto runner = platform::make_tool_runner();
      const auto firewall = platform::make_firewall(*runner, root_.path());
      if (auto asked = firewall->has_internet_rule()) there = *asked;
    });
    EXPECT_TRUE(there.has_value()) << "nft could not be asked";
    return there.value_or(false);
  }

  std::unique_ptr<NetNamespace> ns_;
  std::vector<int> listeners_;
  std::optional<platform::testing::RecordingTool> resolvectl_;
  std::unique_ptr<hub::testing::Seatwarden> agent_;
};

TEST_F(PcInternet, InternetOffKeepsTheHubAndTheLanAndOnUndoesIt) {
  ASSERT_TRUE(reaches(kInternet));
  EXPECT_EQ(command(pr::action::Internet{.on = false}), std::vector<std::string>{});
  EXPECT_TRUE(
      device_event([](const pr::DeviceView& d) { return d.internet_off && d.presence == pr::Presence::online; }));
  EXPECT_TRUE(rule_there());
  EXPECT_FALSE(connects(kInternet));
  EXPECT_TRUE(reaches(kLan));
  // The hub is still reached: a later command is carried out and answered.
  EXPECT_EQ(command(pr::action::BlockSites{.sites = {}}), std::vector<std::string>{});

  EXPECT_EQ(command(pr::action::Internet{.on = true}), std::vector<std::string>{});
  EXPECT_TRUE(device_event([](const pr::DeviceView& d) { return !d.internet_off; }));
  EXPECT_FALSE(rule_there());
  EXPECT_TRUE(reaches(kInternet));
}

TEST_F(PcInternet, SigtermUndoesTheInternetRuleAndTheBlockedSites) {
  EXPECT_EQ(command(pr::action::Internet{.on = false}), std::vector<std::string>{});
  EXPECT_EQ(command(pr::action::BlockSites{.sites = {"example.com"}}), std::vector<std::string>{});
  ASSERT_TRUE(rule_there());
  ASSERT_NE(files::read_file(hosts()).value_or(""), std::string(kHosts));

  agent_->signal(SIGTERM);
  EXPECT_EQ(agent_->wait_exit(), 0) << agent_->err();
  EXPECT_FALSE(rule_there());
  EXPECT_TRUE(reaches(kInternet));
  EXPECT_EQ(files::read_file(hosts()), std::string(kHosts));
}

}  // namespace
}  // namespace lab::e2e
