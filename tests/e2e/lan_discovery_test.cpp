// The hub's LAN announcement and the agent's discovery between real
// programs: tutorbay runs in hub namespaces, the look-ups in a PC namespace,
// all joined through a bridge namespace. Every namespace is the test's own
// and goes away with it; nothing is sent anywhere else.
#include <signal.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "agent/discovery/hub_finder.hpp"
#include "base/temp_folder.hpp"
#include "hub/assembly/hub_state.hpp"
#include "hub/assembly/startup.hpp"
#include "hub/store/settings.hpp"
#include "hub/testing/child_process.hpp"
#include "hub/testing/console_client.hpp"
#include "mdns/browser.hpp"
#include "mdns/responder.hpp"
#include "mdns/testing/netns.hpp"

namespace lab::e2e {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
namespace ip = boost::asio::ip;
using namespace std::chrono_literals;
using namespace asio::experimental::awaitable_operators;
using agent::discovery::DiscoveredHub;
using agent::discovery::HubFinder;
using hub::testing::ChildProcess;
using hub::testing::wait_for_port;
using mdns::testing::NetNamespace;

// How long a program may take for a step that is not timed itself (a start,
// an announcement, an exit): an upper bound only, since a sanitizer build
// on a loaded machine can take seconds just to start.
constexpr auto kStepLimit = 30s;
// How long a look-up listens where its time is not the point: long enough
// for three queries, so that a responder slowed by a loaded machine still
// answers one of them.
constexpr auto kListening = 3s;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Runs a task to its end on a fresh io_context on the namespace's thread.
template <class T>
T run_in(NetNamespace& ns, asio::awaitable<T> task) {
  std::optional<T> out;
  ns.run([&] {
    EXPECT_TRUE(mdns::testing::in_private_namespace());
    asio::io_context io;
    asio::co_spawn(io, std::move(task), [&](std::exception_ptr error, T value) {
      if (error) std::rethrow_exception(error);
      out = std::move(value);
    });
    io.run();
  });
  return std::move(*out);
}

// A hub's data folder made beforehand, with its lab name stored.
struct HubData {
  TempFolder xdg;
  std::string fingerprint;

  explicit HubData(const std::string& lab_name) {
    hub::core::HubConfig config;
    config.data_dir = xdg.path() / "org.ploven.roomkeep" / "hub";
    auto state = hub::assembly::start_hub(config);
    EXPECT_TRUE(state.has_value()) << state.error().describe();
    if (!state) return;
    fingerprint = (*state)->trust.lab_fingerprint;
    EXPECT_TRUE(hub::store::save_setting((*state)->store, "lab_name", lab_name).has_value());
  }
};

// tutorbay started on the thread of a hub namespace, so it runs inside it.
std::optional<ChildProcess> start_tutorbay(NetNamespace& ns, const HubData& data, const std::string& agent_bind) {
  std::optional<ChildProcess> child;
  ns.run([&] {
    if (!mdns::testing::in_private_namespace()) return;
    auto started = ChildProcess::start(TUTORBAY_PATH,
                                       {{"XDG_DATA_HOME", data.xdg.path().string()},
                                        {"LAB_HUB_BIND", "127.0.0.1:7400"},
                                        {"LAB_AGENT_BIND", agent_bind},
                                        {"LAB_REPORT_URL", "off"},
                                        {"LAB_LOG", "info"}},
                                       (data.xdg.path() / "tutorbay.log").string());
    if (started) child.emplace(std::move(*started));
    if (child && !wait_for_port(7400, kStepLimit)) ADD_FAILURE() << read_file(data.xdg.path() / "tutorbay.log");
    // The hub announces after its listeners are up; a loaded machine can
    // take a while between the two, and a look-up before it finds nothing.
    // A hub on a loopback agent address announces nothing.
    if (agent_bind.starts_with("127.")) return;
    const auto log = data.xdg.path() / "tutorbay.log";
    const auto until = std::chrono::steady_clock::now() + kStepLimit;
    while (child && read_file(log).find("announcing the hub on the LAN (mDNS)") == std::string::npos &&
           std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(20ms);
    if (child) {
      EXPECT_NE(read_file(log).find("announcing the hub on the LAN (mDNS)"), std::string::npos) << read_file(log);
    }
  });
  return child;
}

struct Printed {
  std::string text;
  agent::discovery::Sink sink() {
    return [this](std::string_view more) { text += more; };
  }
};

// The real look-up and probe, listening `listening` where the time is not
// the point.
HubFinder finder(std::chrono::milliseconds listening) {
  HubFinder lan = agent::discovery::lan_hub_finder();
  lan.find_time = listening;
  lan.search_time = listening;
  return lan;
}

// The real look-up and probe, with the length of every look-up started
// kept in `asked`.
HubFinder recording_finder(std::shared_ptr<std::vector<std::chrono::milliseconds>> asked) {
  HubFinder lan = agent::discovery::lan_hub_finder();
  lan.look = [look = lan.look, asked](std::chrono::milliseconds listening) {
    asked->push_back(listening);
    return look(listening);
  };
  return lan;
}

asio::awaitable<Result<std::string>> pairing(HubFinder lan, std::shared_ptr<Printed> printed) {
  co_return co_await agent::discovery::find_hub_for_pairing(lan, printed->sink());
}

asio::awaitable<Result<>> listing(HubFinder lan, std::shared_ptr<Printed> printed) {
  co_return co_await agent::discovery::list_hubs(lan, printed->sink());
}

asio::awaitable<std::vector<std::string>> searching(HubFinder lan, std::string fingerprint, std::string remembered) {
  co_return co_await agent::discovery::lan_search(lan, std::move(fingerprint), std::move(remembered));
}

asio::awaitable<Result<std::vector<DiscoveredHub>>> looking(std::chrono::milliseconds listening) {
  co_return co_await agent::discovery::look_for_hubs(listening);
}

// Waits, with a browse of its own, for the goodbye of `full_name`.
asio::awaitable<bool> goodbye_of(std::string full_name, std::chrono::milliseconds limit,
                                 std::shared_ptr<std::atomic<bool>> browsing) {
  const auto executor = co_await asio::this_coro::executor;
  auto browser = mdns::Browser::start(executor, agent::discovery::kHubServiceType);
  if (!browser) co_return false;
  asio::steady_timer deadline(executor, limit);
  while (true) {
    auto next = co_await ((*browser)->next_event() || deadline.async_wait(asio::use_awaitable));
    if (next.index() == 1) co_return false;
    auto event = std::get<0>(std::move(next));
    if (!event) co_return false;
    // The hub is told to stop only once this browser knows the service, so
    // a slow start cannot make it miss the goodbye.
    if (auto* found = std::get_if<mdns::ResolvedService>(&*event); found && found->full_name == full_name) {
      browsing->store(true);
    }
    if (auto* gone = std::get_if<mdns::ServiceRemoved>(&*event); gone && gone->full_name == full_name) co_return true;
  }
}

std::string search_line() {
  return "Looking for lab hubs on this network...\n";
}

TEST(LanDiscovery, TheAgentFindsRealHubsOnANetworkOfNamespaces) {
  LAB_REQUIRE_NAMESPACES(true);
  std::vector<std::unique_ptr<NetNamespace>> spaces;
  for (int i = 0; i < 6; ++i) {
    auto made = NetNamespace::create();
    ASSERT_TRUE(made.has_value()) << made.error().describe();
    spaces.push_back(std::move(*made));
  }
  NetNamespace& bridge = *spaces[0];
  NetNamespace& hub1_ns = *spaces[1];
  NetNamespace& hub2_ns = *spaces[2];
  NetNamespace& quiet_ns = *spaces[3];
  NetNamespace& other_ns = *spaces[4];
  NetNamespace& pc = *spaces[5];
  ASSERT_TRUE(mdns::testing::make_bridge(bridge).has_value());
  const std::pair<NetNamespace*, std::vector<std::string>> members[] = {
      {&hub1_ns, {"10.77.0.11/24", "169.254.7.11/16", "fd00::11/64"}},
      {&hub2_ns, {"10.77.0.12/24"}},
      {&quiet_ns, {"10.77.0.13/24"}},
      {&other_ns, {"10.77.0.30/24"}},
      {&pc, {"10.77.0.20/24", "169.254.7.20/16", "fd00::20/64"}},
  };
  int number = 1;
  for (const auto& [member, addresses] : members) {
    auto joined = mdns::testing::join_bridge(bridge, *member, number++, addresses);
    ASSERT_TRUE(joined.has_value()) << joined.error().describe();
  }

  // No hub yet.
  {
    auto printed = std::make_shared<Printed>();
    ASSERT_TRUE(run_in(pc, listing(finder(1s), printed)).has_value());
    EXPECT_EQ(printed->text, search_line() + "No lab hub answered on this network.\n");
  }

  // Two hubs of our own responder: one of version 2, one whose only address
  // nobody holds. The pairing look-up never picks the first and cannot reach
  // the second: it says so after its 4 s look-up and the 2 s probe.
  std::unique_ptr<mdns::Responder> old_hub;
  std::unique_ptr<mdns::Responder> ghost_hub;
  other_ns.run([&] {
    ASSERT_TRUE(mdns::testing::in_private_namespace());
    auto started = mdns::Responder::start();
    ASSERT_TRUE(started.has_value()) << started.error().describe();
    old_hub = std::move(*started);
    ASSERT_TRUE(old_hub
                    ->register_service({.type = std::string(agent::discovery::kHubServiceType),
                                        .instance = "Old Lab (0a0b0c)",
                                        .host = "ploven-lab-0a0b0c.local.",
                                        .port = 7401,
                                        .txt = {"v=2", "lab=Old Lab", "ca=0a0b0c0d0e0f0001"}})
                    .has_value());
    started = mdns::Responder::start({.addresses = std::vector<ip::address>{ip::make_address("10.77.0.99")}});
    ASSERT_TRUE(started.has_value()) << started.error().describe();
    ghost_hub = std::move(*started);
    ASSERT_TRUE(ghost_hub
                    ->register_service({.type = std::string(agent::discovery::kHubServiceType),
                                        .instance = "Ghost Lab (dddddd)",
                                        .host = "ploven-lab-dddddd.local.",
                                        .port = 7401,
                                        .txt = {"v=1", "lab=Ghost Lab", "ca=dddddd0000000000"}})
                    .has_value());
  });
  ASSERT_TRUE(old_hub && ghost_hub);
  {
    auto printed = std::make_shared<Printed>();
    auto asked = std::make_shared<std::vector<std::chrono::milliseconds>>();
    const auto start = std::chrono::steady_clock::now();
    auto result = run_in(pc, pairing(recording_finder(asked), printed));
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().describe(), "Ghost Lab (dddddd), answered but cannot be reached from this PC");
    EXPECT_EQ(printed->text, search_line());
    // One look-up, of 4 s, and both waits ran to their ends; a loaded
    // machine only makes them longer.
    EXPECT_EQ(*asked, std::vector<std::chrono::milliseconds>{4000ms});
    EXPECT_GE(took, 6s);
  }
  other_ns.run([&] {
    ghost_hub->shutdown();
    EXPECT_TRUE(ghost_hub->wait_stopped(1s));
  });

  // The real hub: announced on 0.0.0.0:7401 with a 60-character lab name
  // (the console's limit), whose instance keeps 54 bytes of it. Its
  // addresses come in class order.
  const std::string ascii_name(60, 'a');
  HubData hub1_data(ascii_name);
  auto hub1 = start_tutorbay(hub1_ns, hub1_data, "0.0.0.0:7401");
  ASSERT_TRUE(hub1.has_value());
  const std::string hub1_instance = std::string(54, 'a') + " (" + hub1_data.fingerprint.substr(0, 6) + ")";
  {
    auto printed = std::make_shared<Printed>();
    ASSERT_TRUE(run_in(pc, listing(finder(kListening), printed)).has_value());
    EXPECT_EQ(printed->text, search_line() + "Old Lab (0a0b0c)  10.77.0.30:7401  (different version)\n" +
                                 hub1_instance + "  10.77.0.11:7401, [fd00::11]:7401, 169.254.7.11:7401\n");
  }
  {
    auto printed = std::make_shared<Printed>();
    auto address = run_in(pc, pairing(finder(kListening), printed));
    ASSERT_TRUE(address.has_value()) << address.error().describe();
    EXPECT_EQ(*address, "10.77.0.11:7401");
    EXPECT_EQ(printed->text, search_line() + "Found " + hub1_instance + " at 10.77.0.11:7401.\n");
  }
  EXPECT_NE(read_file(hub1_data.xdg.path() / "tutorbay.log").find("announcing the hub on the LAN (mDNS)"),
            std::string::npos);

  // A second lab, named in 60 characters of 4 bytes each: 52 bytes of them
  // in the instance, 200 in TXT lab. And a hub on a loopback agent address,
  // which announces nothing and says nothing of it.
  std::string wide_name;
  for (int i = 0; i < 60; ++i) wide_name += "\xF0\x9F\x8E\x93";
  HubData hub2_data(wide_name);
  auto hub2 = start_tutorbay(hub2_ns, hub2_data, "0.0.0.0:7401");
  ASSERT_TRUE(hub2.has_value());
  HubData quiet_data("Quiet Lab");
  auto quiet = start_tutorbay(quiet_ns, quiet_data, "127.0.0.1:7401");
  ASSERT_TRUE(quiet.has_value());
  const std::string hub2_instance = wide_name.substr(0, 52) + " (" + hub2_data.fingerprint.substr(0, 6) + ")";
  {
    auto hubs = run_in(pc, looking(kListening));
    ASSERT_TRUE(hubs.has_value()) << hubs.error().describe();
    ASSERT_EQ(hubs->size(), 3u);
    EXPECT_EQ((*hubs)[0].instance, "Old Lab (0a0b0c)");
    EXPECT_EQ((*hubs)[1].instance, hub1_instance);
    EXPECT_EQ((*hubs)[1].lab, ascii_name);
    EXPECT_EQ((*hubs)[1].ca, hub1_data.fingerprint.substr(0, 16));
    EXPECT_EQ((*hubs)[1].version, 1);
    EXPECT_EQ((*hubs)[2].instance, hub2_instance);
    EXPECT_EQ((*hubs)[2].lab, wide_name.substr(0, 200));
    EXPECT_EQ((*hubs)[2].ca, hub2_data.fingerprint.substr(0, 16));
  }
  const std::string quiet_log = read_file(quiet_data.xdg.path() / "tutorbay.log");
  EXPECT_EQ(quiet_log.find("mDNS"), std::string::npos) << quiet_log;
  EXPECT_EQ(quiet_log.find("announce"), std::string::npos) << quiet_log;
  {
    auto printed = std::make_shared<Printed>();
    auto address = run_in(pc, pairing(finder(kListening), printed));
    ASSERT_FALSE(address.has_value());
    EXPECT_EQ(address.error().describe(), "Several labs answered:\n  " + hub1_instance + "  10.77.0.11:7401\n  " +
                                              hub2_instance +
                                              "  10.77.0.12:7401\nPick one: seatwarden pair <code> --hub <address>");
  }
  // The LAN search keeps only this lab's hub, the remembered address first.
  EXPECT_EQ(run_in(pc, searching(finder(kListening), hub1_data.fingerprint, "10.77.0.50:7401")),
            (std::vector<std::string>{"10.77.0.50:7401", "10.77.0.11:7401"}));
  EXPECT_EQ(run_in(pc, searching(finder(kListening), hub2_data.fingerprint, "10.77.0.12:7401")),
            (std::vector<std::string>{"10.77.0.12:7401"}));

  // An admin renames the second lab from a console on its hub's computer:
  // the hub announces the new name, and a look-up finds it under it.
  hub2_ns.run([&] {
    ASSERT_TRUE(mdns::testing::in_private_namespace());
    auto console = hub::testing::ConsoleClient::connect("127.0.0.1", 7400);
    ASSERT_TRUE(console);
    auto setup = console->setup("Ann", "246810");
    ASSERT_TRUE(setup && setup->ok);
    auto renamed =
        console->request_done(protocol::msg::RenameLab{.request_id = console->request_id(), .name = "Room 9"});
    ASSERT_TRUE(renamed.has_value());
    EXPECT_TRUE(renamed->ok) << renamed->error.value_or("");
  });
  {
    const std::string renamed_instance = "Room 9 (" + hub2_data.fingerprint.substr(0, 6) + ")";
    auto hubs = run_in(pc, looking(kListening));
    ASSERT_TRUE(hubs.has_value()) << hubs.error().describe();
    std::vector<std::string> instances;
    for (const auto& found : *hubs) instances.push_back(found.instance);
    // In the order of their names: the old name is gone.
    EXPECT_EQ(instances, (std::vector<std::string>{"Old Lab (0a0b0c)", renamed_instance, hub1_instance}));
    auto renamed = std::ranges::find(*hubs, renamed_instance, &DiscoveredHub::instance);
    ASSERT_NE(renamed, hubs->end());
    EXPECT_EQ(renamed->lab, "Room 9");
    EXPECT_EQ(renamed->ca, hub2_data.fingerprint.substr(0, 16));
  }

  // A stopping tutorbay says goodbye before it ends. The browse ends at the
  // goodbye, and the hub is told to stop once the browse knows it; the
  // limits only bound a failure, which a loaded machine must not fake.
  auto browsing = std::make_shared<std::atomic<bool>>(false);
  std::optional<bool> seen;
  std::thread watcher(
      [&] { seen = run_in(pc, goodbye_of(hub1_instance + "._ploven-lab._tcp.local.", kStepLimit, browsing)); });
  const auto browse_limit = std::chrono::steady_clock::now() + kStepLimit;
  while (!browsing->load() && std::chrono::steady_clock::now() < browse_limit) std::this_thread::sleep_for(5ms);
  EXPECT_TRUE(browsing->load());
  hub1->signal(SIGTERM);
  EXPECT_EQ(hub1->wait_exit(kStepLimit), std::optional<int>(0));
  watcher.join();
  EXPECT_EQ(seen, std::optional<bool>(true));

  other_ns.run([&] { old_hub.reset(); });
}

}  // namespace
}  // namespace lab::e2e
