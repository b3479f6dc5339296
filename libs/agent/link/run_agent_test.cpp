// The hub link against a scripted hub over real TLS on loopback, with a
// manual clock, recorded pauses, a fixed extra and the recording PC
// control.

#include "agent/link/run_agent.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <mutex>
#include <thread>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "agent/program/recording_pc_control.hpp"
#include "agent/testing/log_capture.hpp"
#include "agent/testing/scripted_hub.hpp"
#include "base/temp_folder.hpp"
#include "base/testing/eventually.hpp"
#include "protocol/picture_frame.hpp"

namespace lab::agent::link {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
namespace am = protocol::agent_message;
namespace hm = protocol::hub_message;
using namespace std::chrono_literals;
using agent::testing::LogCapture;
using agent::testing::ScriptedHub;
using agent::testing::ScriptedPeer;
using lab::testing::eventually;
using Kind = ScriptedHub::Received::Kind;

constexpr std::uint32_t kExtra = 7;  // the fixed "random" extra of every pause

// A loopback port nobody listens on.
std::string closed_address() {
  asio::io_context io;
  asio::ip::tcp::acceptor acceptor(io, asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  const auto port = acceptor.local_endpoint().port();
  acceptor.close();
  return "127.0.0.1:" + std::to_string(port);
}

asio::awaitable<void> wait_forever() {
  asio::steady_timer timer(co_await asio::this_coro::executor, asio::steady_timer::time_point::max());
  auto waiting = timer.async_wait(asio::as_tuple(asio::use_awaitable));
  (void)co_await std::move(waiting);
}

// A script: welcome, then read everything until the agent leaves.
asio::awaitable<void> welcome_and_listen(ScriptedPeer& peer) {
  auto welcoming = peer.welcome();
  if (auto welcomed = co_await std::move(welcoming); !welcomed) co_return;
  co_await peer.read_to_end();
}

// A script: welcome, then close.
asio::awaitable<void> welcome_and_close(ScriptedPeer& peer) {
  auto welcoming = peer.welcome();
  if (auto welcomed = co_await std::move(welcoming); !welcomed) co_return;
  (void)co_await peer.close();
  co_await peer.read_to_end();
}

// A script: welcome, then the given messages, then read to the end.
// (Scripts are plain coroutines given their values as parameters: a
// coroutine lambda with captures would outlive its captures.)
asio::awaitable<void> welcome_then_send(ScriptedPeer& peer, std::vector<protocol::HubMessage> messages) {
  auto welcoming = peer.welcome();
  if (auto welcomed = co_await std::move(welcoming); !welcomed) co_return;
  for (const auto& message : messages) {
    auto sending = peer.send(message);
    (void)co_await std::move(sending);
  }
  co_await peer.read_to_end();
}
ScriptedHub::Script welcome_then(std::vector<protocol::HubMessage> messages) {
  return [messages](ScriptedPeer& peer) { return welcome_then_send(peer, messages); };
}

// A script by the connection's number: the first runs `first`, the second
// `second`, the later ones `later`.
ScriptedHub::Script by_session(ScriptedHub::Script first, ScriptedHub::Script second, ScriptedHub::Script later) {
  return [first, second, later](ScriptedPeer& peer) {
    return peer.number() == 1 ? first(peer) : peer.number() == 2 ? second(peer) : later(peer);
  };
}

// Welcomes at `hub_time`, sends one lock command, listens.
asio::awaitable<void> welcome_at_then_command(ScriptedPeer& peer, std::uint64_t hub_time) {
  auto welcoming = peer.welcome("Room 7", hub_time);
  if (auto welcomed = co_await std::move(welcoming); !welcomed) co_return;
  {
    auto sending = peer.send(hm::Command{.command = {.id = "c-1", .issued_at = 0, .action = protocol::action::Lock{}}});
    (void)co_await std::move(sending);
  }
  co_await peer.read_to_end();
}

// Asks for a renewal (on the hub's first connection, or on every one) and
// answers the request with `certificate` (none: a certificate of `hub` for
// the request).
asio::awaitable<void> renew_once(ScriptedPeer& peer, const ScriptedHub* hub, std::optional<std::string> certificate,
                                 bool every_connection = false) {
  auto welcoming = peer.welcome();
  if (auto welcomed = co_await std::move(welcoming); !welcomed) co_return;
  if (peer.number() == 1 || every_connection) {
    {
      auto sending = peer.send(hm::Renew{});
      (void)co_await std::move(sending);
    }
    for (;;) {
      auto message = co_await peer.read_message(10s);
      if (!message) co_return;
      if (auto* renew = std::get_if<am::Renew>(&*message)) {
        const std::string pem = certificate ? *certificate : hub->issue(renew->csr_pem, "pc-01");
        {
          auto sending = peer.send(hm::Certificate{.cert_pem = pem});
          (void)co_await std::move(sending);
        }
        break;
      }
    }
  }
  co_await peer.read_to_end();
}

// Welcomes, sends `frames` as binary messages, then an empty present.
asio::awaitable<void> send_frames(ScriptedPeer& peer, std::vector<std::string> frames) {
  auto welcoming = peer.welcome();
  if (auto welcomed = co_await std::move(welcoming); !welcomed) co_return;
  for (auto& frame : frames) {
    auto sending = peer.send_binary(frame);
    (void)co_await std::move(sending);
  }
  {
    auto sending = peer.send(hm::Present{});
    (void)co_await std::move(sending);
  }
  co_await peer.read_to_end();
}

// Welcomes, waits for a raised hand, closes.
asio::awaitable<void> close_after_hand(ScriptedPeer& peer) {
  auto welcoming = peer.welcome();
  if (auto welcomed = co_await std::move(welcoming); !welcomed) co_return;
  for (;;) {
    auto message = co_await peer.read_message(10s);
    if (!message) co_return;
    if (std::holds_alternative<am::HandRaised>(*message)) break;
  }
  (void)co_await peer.close();
  co_await peer.read_to_end();
}

// The texts of one type of message the hub received, in order.
template <class T>
std::vector<T> all_of(const ScriptedHub& hub) {
  std::vector<T> found;
  for (auto& [connection, message] : hub.messages()) {
    if (auto* item = std::get_if<T>(&message)) found.push_back(*item);
  }
  return found;
}

// The type tags of the hub's received text messages, in order.
std::vector<std::string> types(const ScriptedHub& hub) {
  std::vector<std::string> found;
  for (const auto& item : hub.received()) {
    if (item.kind != Kind::text) continue;
    const auto at = item.data.find("\"type\":\"");
    found.push_back(item.data.substr(at + 8, item.data.find('"', at + 8) - at - 8));
  }
  return found;
}

class HubLinkTest : public ::testing::Test {
 protected:
  ~HubLinkTest() override { stop(); }

  struct Start {
    std::optional<std::string> hub;  // the configured address
    std::optional<core::LabCredentials> credentials;
    std::chrono::milliseconds heartbeat{60'000};
    bool state_dir = true;
    LinkLimits limits{};
  };

  void start(Start how) {
    state_dir_ = folder_.path() / "state";
    fs::create_directories(state_dir_);
    context_ = std::make_unique<AgentContext>(AgentContext{
        .hub = how.hub,
        .state_dir = how.state_dir ? std::optional(state_dir_) : std::nullopt,
        .device =
            protocol::DeviceInfo{.id = "pc-01", .hostname = "lab-pc-01", .os = "Linux", .agent_version = "0.1.10"},
        .heartbeat = how.heartbeat,
        .app_sessions = {},
        .pc = *pc_,
        .app_events = events_,
        .lan_search = [this](std::string, std::optional<std::string> remembered) { return search(remembered); },
        .clock = clock_,
        .sleep = [this](std::chrono::milliseconds span) { return pause(span); },
        .extra = [] { return kExtra; },
        .pool = pool_,
        .limits = how.limits});
    auto credentials = how.credentials ? *how.credentials : hub_.credentials("pc-01");
    stop_ = std::make_unique<asio::cancellation_signal>();
    ended_ = false;
    io_.restart();
    asio::co_spawn(io_, run_agent(*context_, std::move(credentials)),
                   asio::bind_cancellation_slot(stop_->slot(), [this](std::exception_ptr) { ended_ = true; }));
    runner_ = std::thread([this] { io_.run(); });
  }

  void stop() {
    if (!runner_.joinable()) return;
    asio::post(io_, [this] { stop_->emit(asio::cancellation_type::terminal); });
    EXPECT_TRUE(eventually([this] { return ended_.load(); }));
    io_.stop();
    runner_.join();
  }

  // The LAN search: the next scripted answer (none left: nothing found).
  asio::awaitable<std::vector<std::string>> search(std::optional<std::string> remembered) {
    std::vector<std::string> found;
    {
      std::lock_guard lock(mutex_);
      steps_.push_back("search" + (remembered ? " " + *remembered : std::string()));
      if (!lan_answers_.empty()) {
        found = lan_answers_.front();
        lan_answers_.erase(lan_answers_.begin());
      }
    }
    co_return found;
  }

  // Records the pause and returns at once, until the budget is spent; then
  // the link waits here until it is stopped.
  asio::awaitable<void> pause(std::chrono::milliseconds span) {
    bool spent = false;
    {
      std::lock_guard lock(mutex_);
      steps_.push_back("pause " + std::to_string(span.count()));
      spent = ++pauses_ > pause_budget_;
    }
    if (spent) co_await wait_forever();
  }

  std::vector<std::string> steps() const {
    std::lock_guard lock(mutex_);
    return steps_;
  }
  std::size_t pauses() const {
    std::lock_guard lock(mutex_);
    return pauses_;
  }

  // The PC control's calls of one name.
  std::vector<std::string> calls(std::string_view name) const { return pc_->details(name); }

  LogCapture logs_;
  TempFolder folder_{"hub-link"};
  fs::path state_dir_;
  ScriptedHub hub_;
  ManualClock clock_;
  BlockingPool pool_{2};
  asio::io_context io_;
  core::AppEventQueue events_{io_.get_executor()};
  std::shared_ptr<program::RecordingPcControl> pc_ = std::make_shared<program::RecordingPcControl>();
  std::unique_ptr<AgentContext> context_;
  std::unique_ptr<asio::cancellation_signal> stop_;
  std::atomic<bool> ended_{false};
  std::thread runner_;

  mutable std::mutex mutex_;
  std::vector<std::string> steps_;                     // under mutex_
  std::vector<std::vector<std::string>> lan_answers_;  // under mutex_
  std::size_t pauses_ = 0;                             // under mutex_
  std::size_t pause_budget_ = 1000;                    // set before start
};

TEST_F(HubLinkTest, JoinsSaysHelloAndReportsItsState) {
  hub_.set_script(welcome_and_listen);
  start({.hub = hub_.address()});
  ASSERT_TRUE(logs_.wait_for("joined lab lab=Room 7 hub=" + hub_.address()));
  ASSERT_TRUE(hub_.wait_until([](const auto& received) { return received.size() >= 2; }));
  const auto messages = hub_.messages();
  const auto* hello = std::get_if<am::Hello>(&messages.at(0).second);
  ASSERT_NE(hello, nullptr);
  EXPECT_EQ(hello->protocol, 1);
  EXPECT_EQ(hello->device.id, "pc-01");
  EXPECT_EQ(hello->features, (std::vector<std::string>{"files", "power_countdown", "web", "control"}));
  EXPECT_TRUE(std::holds_alternative<am::State>(messages.at(1).second));
  EXPECT_TRUE(eventually([&] { return !calls("allow_new_hub_address").empty(); }));
  EXPECT_EQ(calls("set_status_lab"), std::vector<std::string>{"Room 7"});
  EXPECT_EQ(calls("allow_new_hub_address"), std::vector<std::string>{"127.0.0.1"});
  // With a configured address the last hub is never written.
  EXPECT_FALSE(fs::exists(state_dir_ / "last-hub"));
}

TEST_F(HubLinkTest, UnusableCredentialsLeaveTheLinkIdle) {
  hub_.set_script(welcome_and_listen);
  auto broken = hub_.credentials("pc-01");
  broken.key_pem = "not a key";
  start({.hub = hub_.address(), .credentials = broken});
  ASSERT_TRUE(logs_.wait_for("this PC's lab credentials are unusable ("));
  EXPECT_EQ(logs_.count("; pair it again"), 1u);
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(hub_.connections(), 0);
  EXPECT_TRUE(steps().empty());
}

TEST_F(HubLinkTest, AHeartbeatSendsAStateReportEachTime) {
  hub_.set_script(welcome_and_listen);
  start({.hub = hub_.address(), .heartbeat = 100ms});
  EXPECT_TRUE(eventually([&] { return all_of<am::State>(hub_).size() >= 4; }));
}

TEST_F(HubLinkTest, NothingFoundOnTheLanSearchesBeforeEachGrowingPause) {
  pause_budget_ = 5;
  start({});
  ASSERT_TRUE(eventually([&] { return pauses() > 5; }));
  auto seen = steps();
  seen.resize(10);
  EXPECT_EQ(seen, (std::vector<std::string>{"search", "pause 1007", "search", "pause 2007", "search", "pause 4007",
                                            "search", "pause 8007", "search", "pause 8007"}));
  EXPECT_EQ(hub_.connections(), 0);
}

TEST_F(HubLinkTest, UnreachableAddressesAreFollowedAtOnceByTheNext) {
  lan_answers_ = {{closed_address(), closed_address(), hub_.address()}};
  hub_.set_script(welcome_and_listen);
  start({});
  ASSERT_TRUE(logs_.wait_for("joined lab"));
  EXPECT_EQ(steps(), std::vector<std::string>{"search"});  // no pause between the three
  EXPECT_EQ(logs_.count("hub connection failed: could not reach the hub at 127.0.0.1:"), 2u);
}

TEST_F(HubLinkTest, AClosedSessionComesBackToTheSameHubAfterOneSecond) {
  ScriptedHub other;
  other.set_script(welcome_and_listen);
  lan_answers_ = {{hub_.address(), other.address()}};
  // A session that fails after its welcome grows the delay first.
  hub_.set_script(by_session(welcome_then({hm::Reject{.reason = "Go away."}}), welcome_and_close, welcome_and_listen));
  start({});
  ASSERT_TRUE(eventually([&] { return hub_.connections() == 3; }));
  EXPECT_TRUE(logs_.wait_for("hub closed the connection hub=" + hub_.address()));
  EXPECT_EQ(logs_.count("hub connection failed: hub rejected this PC: Go away. hub=" + hub_.address()), 1u);
  // The error kept the hub first and paused 1 s; the close set the delay
  // back to 1 s after it had grown to 2 s.
  EXPECT_EQ(steps(), (std::vector<std::string>{"search", "pause 1007", "pause 1007"}));
  EXPECT_EQ(other.connections(), 0);
  // Joined without a configured address: the hub is remembered.
  std::ifstream last(state_dir_ / "last-hub");
  std::string remembered;
  std::getline(last, remembered);
  EXPECT_EQ(remembered, hub_.address());
}

TEST_F(HubLinkTest, ErrorsAfterAWelcomeKeepTheHubFirstAndTheDelayGrowing) {
  hub_.set_script(welcome_then({hm::Reject{.reason = "Not now."}}));
  pause_budget_ = 3;
  start({.hub = hub_.address()});
  ASSERT_TRUE(eventually([&] { return pauses() > 3; }));
  auto seen = steps();
  seen.resize(3);
  EXPECT_EQ(seen, (std::vector<std::string>{"pause 1007", "pause 2007", "pause 4007"}));
  EXPECT_EQ(hub_.connections(), 4);
}

TEST_F(HubLinkTest, EachWayTheFirstFrameGoesWrongEndsTheSession) {
  struct Case {
    const char* name;
    ScriptedHub::Script script;
    std::string logged;  // empty: nothing logged
  };
  const Case kCases[] = {
      {"no first frame in time", [](ScriptedPeer& peer) -> asio::awaitable<void> { co_await peer.read_to_end(); },
       "hub did not answer hello"},
      {"a binary first frame",
       [](ScriptedPeer& peer) -> asio::awaitable<void> {
         {
           auto sending = peer.send_binary("S");
           (void)co_await std::move(sending);
         }
         co_await peer.read_to_end();
       },
       "unexpected first frame from hub"},
      {"reject",
       [](ScriptedPeer& peer) -> asio::awaitable<void> {
         {
           auto sending = peer.send(hm::Reject{.reason = "This PC was removed from the lab."});
           (void)co_await std::move(sending);
         }
         co_await peer.read_to_end();
       },
       "hub rejected this PC: This PC was removed from the lab."},
      {"present first",
       [](ScriptedPeer& peer) -> asio::awaitable<void> {
         {
           auto sending = peer.send(hm::Present{});
           (void)co_await std::move(sending);
         }
         co_await peer.read_to_end();
       },
       "hub sent something else before welcome"},
      {"the stream ends",
       [](ScriptedPeer& peer) -> asio::awaitable<void> {
         (void)co_await peer.close();
         co_await peer.read_to_end();
       },
       ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    LogCapture logs;
    hub_.set_script(c.script);
    pause_budget_ = 0;
    start({.hub = hub_.address(), .limits = {.first_frame = 300ms}});
    ASSERT_TRUE(eventually([&] { return pauses() == 1; }));
    if (c.logged.empty()) {
      EXPECT_EQ(logs.count("hub connection failed"), 0u);
    } else {
      EXPECT_EQ(logs.count("hub connection failed: " + c.logged + " hub=" + hub_.address()), 1u);
    }
    stop();
    std::lock_guard lock(mutex_);
    steps_.clear();
    pauses_ = 0;
  }
}

TEST_F(HubLinkTest, AHubOfAnotherLabAndARefusedUpgradeHaveTheirTexts) {
  struct Case {
    const char* name;
    bool refuse;
    std::string logged;
  };
  ScriptedHub other_lab;
  other_lab.set_script(welcome_and_listen);
  const Case kCases[] = {{"another lab's CA", false, "TLS handshake failed (is this the right lab hub?)"},
                         {"403", true, "the hub refused the connection"}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    LogCapture logs;
    ScriptedHub& target = c.refuse ? hub_ : other_lab;
    if (c.refuse) hub_.refuse_with_403();
    pause_budget_ = 0;
    start({.hub = target.address(), .credentials = hub_.credentials("pc-01")});
    ASSERT_TRUE(eventually([&] { return pauses() == 1; }));
    EXPECT_EQ(logs.count("hub connection failed: " + c.logged), 1u);
    stop();
    std::lock_guard lock(mutex_);
    steps_.clear();
    pauses_ = 0;
  }
}

TEST_F(HubLinkTest, TheClockOffsetComesFromTheWelcomeAndNeverOverflows) {
  const std::uint64_t ahead = clock_.wall_ms() + 5000;
  hub_.set_script([ahead](ScriptedPeer& peer) { return welcome_at_then_command(peer, ahead); });
  start({.hub = hub_.address()});
  ASSERT_TRUE(eventually([&] { return !pc_->command_offsets().empty(); }));
  EXPECT_EQ(pc_->command_offsets().front(), 5000);

  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  constexpr auto kTop = std::numeric_limits<std::uint64_t>::max();
  EXPECT_EQ(clock_offset_ms(0, 1'700'000'000'000ULL), -1'700'000'000'000LL);
  EXPECT_EQ(clock_offset_ms(kTop, 1'700'000'000'000ULL), kMax);
  EXPECT_EQ(clock_offset_ms(0, kTop), kMin);
}

TEST_F(HubLinkTest, TheLastHubIsTriedFirstAndAJoinedSessionWritesItsOwnAddress) {
  hub_.set_script(welcome_and_listen);
  fs::create_directories(folder_.path() / "state");
  core::save_last_hub(folder_.path() / "state", closed_address());
  lan_answers_ = {{hub_.address()}};
  start({});
  ASSERT_TRUE(logs_.wait_for("joined lab"));
  // The remembered hub failed at once, then the LAN was searched with it.
  const auto seen = steps();
  ASSERT_FALSE(seen.empty());
  EXPECT_TRUE(seen.front().starts_with("pause ")) << seen.front();
  EXPECT_EQ(logs_.count("hub connection failed: could not reach the hub at"), 1u);
  EXPECT_TRUE(eventually([&] { return core::load_last_hub(state_dir_) == hub_.address(); }));
}

TEST_F(HubLinkTest, ARenewedCertificateIsSavedAndUsedAtOnce) {
  const ScriptedHub* hub = &hub_;
  hub_.set_script([hub](ScriptedPeer& peer) { return renew_once(peer, hub, std::nullopt); });
  core::save_credentials(folder_.path() / "state", hub_.credentials("pc-01")).value();
  const auto before = core::load_credentials(folder_.path() / "state").value().value();
  start({.hub = hub_.address()});
  ASSERT_TRUE(logs_.wait_for("certificate renewed; reconnecting with it"));
  ASSERT_TRUE(eventually([&] { return hub_.connections() == 2 && logs_.count("joined lab") == 2; }));
  EXPECT_TRUE(logs_.count("the hub asks for a certificate renewal") == 1);
  EXPECT_TRUE(steps().empty());  // no pause before the reconnection
  const auto after = core::load_credentials(state_dir_).value().value();
  EXPECT_EQ(after.ca_pem, before.ca_pem);
  EXPECT_NE(after.cert_pem, before.cert_pem);
  EXPECT_NE(after.key_pem, before.key_pem);
}

TEST_F(HubLinkTest, ARenewedCertificateThatCannotBeUsedKeepsTheOldOne) {
  struct Case {
    const char* name;
    bool good_certificate;
    bool unwritable;
  };
  // A folder's permissions do not stop root, which runs these tests in CI:
  // a folder in the way of the key's temporary file stops every user.
  const Case kCases[] = {{"a PEM that does not read", false, false},
                         {"a state folder where the new key cannot be written", true, true}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    LogCapture logs;
    const ScriptedHub* hub = &hub_;
    const std::optional<std::string> certificate =
        c.good_certificate ? std::nullopt : std::optional<std::string>("not a certificate");
    hub_.set_script([hub, certificate](ScriptedPeer& peer) { return renew_once(peer, hub, certificate, true); });
    const auto state = folder_.path() / "state";
    fs::create_directories(state);
    core::save_credentials(state, hub_.credentials("pc-01")).value();
    const auto before = core::load_credentials(state).value().value();
    const auto in_the_way = state / (std::string(core::kKeyFile) + ".tmp");
    if (c.unwritable) fs::create_directories(in_the_way / "taken");
    pause_budget_ = 0;
    start({.hub = hub_.address()});
    ASSERT_TRUE(eventually([&] { return pauses() == 1; }));
    EXPECT_EQ(logs.count("could not use the renewed certificate ("), 1u);
    EXPECT_EQ(logs.count("; keeping the old one"), 1u);
    stop();
    fs::remove_all(in_the_way);
    EXPECT_EQ(core::load_credentials(state).value().value(), before);
    std::lock_guard lock(mutex_);
    steps_.clear();
    pauses_ = 0;
  }
}

TEST_F(HubLinkTest, FramesThatDoNotReadAreDroppedAndTheSessionGoesOn) {
  hub_.set_script([](ScriptedPeer& peer) -> asio::awaitable<void> {
    auto welcoming = peer.welcome();
    if (auto welcomed = co_await std::move(welcoming); !welcomed) co_return;
    {
      auto sending = peer.send(hm::Certificate{.cert_pem = "unasked"});
      (void)co_await std::move(sending);
    }
    {
      auto sending = peer.send_text("{\"type\":\"nonsense\"}");
      (void)co_await std::move(sending);
    }
    {
      auto sending = peer.send(hm::Present{.mode = protocol::PresentMode::window});
      (void)co_await std::move(sending);
    }
    co_await peer.read_to_end();
  });
  start({.hub = hub_.address()});
  ASSERT_TRUE(logs_.wait_for("the teacher's screen mode=window"));
  EXPECT_EQ(logs_.count("certificate we did not ask for ignored"), 1u);
  EXPECT_EQ(logs_.count("unreadable message from hub: "), 1u);
  EXPECT_EQ(calls("set_status_presenting"), std::vector<std::string>{"window"});
  EXPECT_EQ(hub_.connections(), 1);
}

// A JPEG thumbnail's bytes, `seed` making them differ.
std::string jpeg_bytes(char seed) {
  return std::string("\xFF\xD8\xFF", 3) + std::string(20, seed);
}

class PicturesTest : public HubLinkTest {
 protected:
  void SetUp() override {
    pc_ = std::make_shared<program::RecordingPcControl>(
        program::RecordingPcControl::Script{.picture = [this]() -> std::optional<AppPicture> {
                                              std::lock_guard lock(picture_mutex_);
                                              return picture_;
                                            },
                                            .picture_refusal = refusal_});
  }
  void set_picture(std::optional<AppPicture> picture) {
    std::lock_guard lock(picture_mutex_);
    picture_ = std::move(picture);
  }
  AppPicture fresh(char seed) {
    return AppPicture{.bytes = jpeg_bytes(seed),
                      .taken_at = 42,
                      .width = 320,
                      .height = 200,
                      .format = 1,
                      .arrived = clock_.steady()};
  }
  std::size_t binaries() const {
    std::size_t count = 0;
    for (const auto& item : hub_.received()) count += item.kind == Kind::binary ? 1 : 0;
    return count;
  }

  std::mutex picture_mutex_;
  std::optional<AppPicture> picture_;  // under picture_mutex_
  std::optional<std::string> refusal_;
};

// Watches with thumbnails every 100 ms, twice (the second after `gap`).
asio::awaitable<void> watch_twice(ScriptedPeer& peer) {
  auto welcoming = peer.welcome();
  if (auto welcomed = co_await std::move(welcoming); !welcomed) co_return;
  const hm::Watch watch{.thumbnails = protocol::ThumbSettings{.every_ms = 100, .width = 320}};
  {
    auto sending = peer.send(watch);
    (void)co_await std::move(sending);
  }
  co_await peer.hold(500ms);
  {
    auto sending = peer.send(watch);
    (void)co_await std::move(sending);
  }
  co_await peer.read_to_end();
}

TEST_F(PicturesTest, AWatchSendsThePictureAtOnceAndAnUnchangedOneNeverAgain) {
  set_picture(fresh('a'));
  hub_.set_script(watch_twice);
  start({.hub = hub_.address()});
  // The first watch sends it; the ticks in between do not; the second
  // watch sends the same picture again.
  ASSERT_TRUE(eventually([&] { return binaries() == 2; }));
  const auto received = hub_.received();
  for (const auto& item : received) {
    if (item.kind != Kind::binary) continue;
    auto frame = protocol::read_thumbnail_frame(item.data);
    ASSERT_TRUE(frame.has_value());
    EXPECT_EQ(frame->taken_at, 42u);
    EXPECT_EQ(frame->width, 320);
    EXPECT_EQ(frame->picture, jpeg_bytes('a'));
    EXPECT_EQ(item.data.size(), jpeg_bytes('a').size() + protocol::kThumbnailHeader);
  }
  // A new picture goes on the next tick.
  set_picture(fresh('b'));
  EXPECT_TRUE(eventually([&] { return binaries() == 3; }));
  std::this_thread::sleep_for(300ms);  // three more ticks
  EXPECT_EQ(binaries(), 3u);
}

TEST_F(PicturesTest, AStaleOrMissingPictureIsNotSentAndSaidOnce) {
  struct Case {
    const char* name;
    bool picture;
  };
  for (const Case c : {Case{"a picture 6 s old", true}, Case{"no picture", false}}) {
    SCOPED_TRACE(c.name);
    LogCapture logs;
    if (c.picture) {
      auto old = fresh('a');
      old.arrived = clock_.steady() - 6s;
      set_picture(old);
    } else {
      set_picture(std::nullopt);
    }
    hub_.set_script(watch_twice);
    const auto looked_before = calls("latest_app_picture").size();
    start({.hub = hub_.address()});
    ASSERT_TRUE(eventually([&] { return calls("latest_app_picture").size() >= looked_before + 8; }));
    EXPECT_EQ(binaries(), 0u);
    EXPECT_EQ(logs.count("screen pictures are not available on this PC yet (needs pupilbay)"), 1u);
    stop();
  }
}

TEST_F(PicturesTest, APictureTheCheckRefusesIsNotSent) {
  refusal_ = "picture is empty";
  SetUp();
  set_picture(fresh('a'));
  hub_.set_script(watch_twice);
  start({.hub = hub_.address()});
  ASSERT_TRUE(logs_.wait_for("picture not sent: picture is empty"));
  EXPECT_EQ(binaries(), 0u);
}

// A slide frame: `width` × `height`, `picture` bytes starting FF D8.
std::string slide(std::uint16_t width, std::uint16_t height, std::size_t picture) {
  std::string frame(10 + picture, '\0');
  frame[0] = 'S';
  frame[1] = 1;
  frame[6] = static_cast<char>(width >> 8);
  frame[7] = static_cast<char>(width & 0xFF);
  frame[8] = static_cast<char>(height >> 8);
  frame[9] = static_cast<char>(height & 0xFF);
  frame[10] = static_cast<char>(0xFF);
  frame[11] = static_cast<char>(0xD8);
  return frame;
}

TEST_F(HubLinkTest, SlidesAreCheckedAndGoodOnesPassUnchanged) {
  std::string version_two = slide(640, 480, 4);
  version_two[1] = 2;
  std::string not_slide = slide(640, 480, 4);
  not_slide[0] = 'X';
  std::string not_jpeg = slide(640, 480, 4);
  not_jpeg[10] = 0;
  const std::vector<std::pair<std::string, std::string>> kSlides = {
      {slide(640, 480, 4).substr(0, 13), "slide frame too short"},
      {not_slide, "not a slide frame"},
      {version_two, "slide frame version 2 not understood"},
      {slide(2560, 2560, 4), ""},
      {slide(2561, 2560, 4), "slide of 2561\u00d72560 is not allowed"},
      {slide(640, 480, 1'572'864), ""},
      {slide(640, 480, 1'572'865), "slide of 1572865 bytes is too large"},
      {not_jpeg, "slide is not a JPEG"},
  };
  std::vector<std::string> frames;
  for (const auto& [frame, reason] : kSlides) frames.push_back(frame);
  hub_.set_script([frames](ScriptedPeer& peer) { return send_frames(peer, frames); });
  start({.hub = hub_.address()});
  ASSERT_TRUE(logs_.wait_for("the teacher's screen mode=none"));
  std::vector<std::string> passed;
  for (const auto& [frame, reason] : kSlides) {
    SCOPED_TRACE(reason);
    if (reason.empty()) {
      passed.push_back(std::to_string(frame.size()));
    } else {
      EXPECT_EQ(logs_.count("bad picture of the teacher's screen dropped: " + reason), 1u);
    }
  }
  EXPECT_EQ(calls("send_slide_to_apps"), passed);
}

TEST_F(HubLinkTest, InputGoesOnOnlyUnderControlAndWhenItChecksOut) {
  const protocol::InputEvent good = protocol::input::Move{.x = 5000, .y = 5000};
  const protocol::InputEvent outside = protocol::input::Move{.x = 15000, .y = 5000};
  log::init(*log::parse_filter("info,lab_agent=debug"), false);
  hub_.set_script(welcome_then({hm::Input{.events = {good}}, hm::Watch{.control = true}, hm::Input{.events = {outside}},
                                hm::Input{.events = {good, good}}}));
  start({.hub = hub_.address()});
  ASSERT_TRUE(eventually([&] { return !calls("forward_input_to_app").empty(); }));
  EXPECT_EQ(logs_.count("input while nobody controls this PC; ignored"), 1u);
  EXPECT_EQ(logs_.count("input refused: pointer outside the screen"), 1u);
  EXPECT_EQ(calls("forward_input_to_app"), std::vector<std::string>{"2"});
  log::init(*log::parse_filter("info"), false);
}

TEST_F(HubLinkTest, ACommandsAnswersGoOutInTheirOrderBeforeTheNextFrameIsRead) {
  pc_ = std::make_shared<program::RecordingPcControl>(
      program::RecordingPcControl::Script{.command = [](const protocol::Command& command) {
        std::vector<protocol::AgentMessage> answers;
        answers.emplace_back(am::Ack{.ack = {.command_id = command.id, .ok = true}});
        answers.emplace_back(am::HandLowered{});
        answers.emplace_back(am::State{});
        return answers;
      }});
  hub_.set_script(welcome_then({hm::Command{.command = {.id = "c-1", .action = protocol::action::LowerHand{}}},
                                hm::Present{.mode = protocol::PresentMode::full_screen}}));
  start({.hub = hub_.address()});
  ASSERT_TRUE(eventually([&] { return types(hub_).size() >= 5; }));
  EXPECT_EQ(types(hub_), (std::vector<std::string>{"hello", "state", "ack", "hand_lowered", "state"}));
  // The present after the command was read only after the answers went.
  const auto all = pc_->calls();
  const auto command_at =
      std::find_if(all.begin(), all.end(), [](const auto& c) { return c.name == "execute_command"; });
  const auto present_at =
      std::find_if(all.begin(), all.end(), [](const auto& c) { return c.name == "set_status_presenting"; });
  EXPECT_LT(command_at, present_at);
}

TEST_F(HubLinkTest, AppEventsReachTheHubAndARaisedHandSurvivesAReconnect) {
  hub_.set_script(by_session(welcome_and_close, welcome_and_listen, welcome_and_listen));
  // The first session's welcome is followed by its end; the hand goes up
  // before the second.
  pause_budget_ = 1000;
  start({.hub = hub_.address()});
  ASSERT_TRUE(logs_.wait_for("hub closed the connection"));
  ASSERT_TRUE(eventually([&] { return logs_.count("joined lab") == 2; }));
  ASSERT_TRUE(events_.try_send(core::RaiseHand{.note = "help"}));
  ASSERT_TRUE(eventually([&] { return !all_of<am::HandRaised>(hub_).empty(); }))
      << ::testing::PrintToString(types(hub_)) << ::testing::PrintToString(calls("set_status_hand"));
  EXPECT_EQ(all_of<am::HandRaised>(hub_).front().note, "help");
  EXPECT_EQ(calls("set_status_hand"), std::vector<std::string>{"raised help"});

  ASSERT_TRUE(events_.try_send(core::LowerHand{}));
  ASSERT_TRUE(events_.try_send(core::FilesSaved{.share_id = "s-1"}));
  ASSERT_TRUE(events_.try_send(core::FilesSaved{.share_id = "s-2", .error = "disk full"}));
  ASSERT_TRUE(eventually([&] { return all_of<am::FilesStatus>(hub_).size() == 2; }));
  EXPECT_EQ(all_of<am::HandLowered>(hub_).size(), 1u);
  const auto statuses = all_of<am::FilesStatus>(hub_);
  EXPECT_EQ(statuses[0].status, protocol::DeliveryStatus::delivered);
  EXPECT_EQ(statuses[1].status, protocol::DeliveryStatus::failed);
  EXPECT_EQ(statuses[1].error, "disk full");
}

TEST_F(HubLinkTest, ARaisedHandIsSaidAgainAfterTheNextWelcome) {
  hub_.set_script(by_session(close_after_hand, welcome_and_listen, welcome_and_listen));
  start({.hub = hub_.address()});
  ASSERT_TRUE(logs_.wait_for("joined lab"));
  ASSERT_TRUE(events_.try_send(core::RaiseHand{.note = "help"}));
  ASSERT_TRUE(eventually([&] { return all_of<am::HandRaised>(hub_).size() == 2; }));
  std::vector<std::string> second;
  for (const auto& [connection, message] : hub_.messages()) {
    if (connection == 2)
      second.push_back(std::holds_alternative<am::Hello>(message)        ? "hello"
                       : std::holds_alternative<am::State>(message)      ? "state"
                       : std::holds_alternative<am::HandRaised>(message) ? "hand_raised"
                                                                         : "other");
  }
  second.resize(3);
  EXPECT_EQ(second, (std::vector<std::string>{"hello", "state", "hand_raised"}));
}

TEST_F(HubLinkTest, AnEndedSessionClearsWhatThePcShowsOfTheHub) {
  hub_.set_script(
      welcome_then({hm::Watch{.live = true, .control = true}, hm::Present{.mode = protocol::PresentMode::window}}));
  start({.hub = hub_.address()});
  ASSERT_TRUE(eventually([&] { return calls("set_status_presenting").size() == 1; }));
  stop();
  hub_.set_script(welcome_and_close);
  pause_budget_ = 0;
  start({.hub = hub_.address()});
  ASSERT_TRUE(eventually([&] { return pauses() == 1; }));
  // Every session starts and ends with no watch; the end also clears the
  // lab and the teacher's screen.
  const auto watches = calls("apply_watch");
  ASSERT_GE(watches.size(), 3u);
  EXPECT_EQ(watches.back(), "none false false");
  EXPECT_EQ(calls("set_status_lab").back(), "none");
  EXPECT_EQ(calls("set_status_presenting").back(), "none");
}

TEST_F(HubLinkTest, StoppingWhileConnectedDropsTheConnection) {
  hub_.set_script(welcome_and_listen);
  start({.hub = hub_.address()});
  ASSERT_TRUE(logs_.wait_for("joined lab"));
  stop();
  EXPECT_TRUE(
      hub_.wait_until([](const auto& received) { return !received.empty() && received.back().kind == Kind::end; }));
  EXPECT_EQ(logs_.count("hub connection failed"), 0u);
}

TEST_F(HubLinkTest, AStateReportNeverCarriesACpuFigureThatIsNotFinite) {
  for (const float cpu : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()}) {
    SCOPED_TRACE(cpu);
    pc_ = std::make_shared<program::RecordingPcControl>(program::RecordingPcControl::Script{
        .state = [cpu] { return protocol::AgentState{.cpu_percent = cpu, .mem_total_mb = 8}; }});
    ScriptedHub hub;
    hub.set_script(welcome_and_listen);
    start({.hub = hub.address(), .credentials = hub.credentials("pc-01")});
    ASSERT_TRUE(eventually([&] {
      for (const auto& item : hub.received()) {
        if (item.data.find("\"state\"") != std::string::npos) return true;
      }
      return false;
    }));
    // The hub's own reader takes it.
    const auto states = all_of<am::State>(hub);
    ASSERT_EQ(states.size(), 1u);
    EXPECT_EQ(states.front().state.cpu_percent, 0.0F);
    EXPECT_EQ(states.front().state.mem_total_mb, 8u);
    stop();
  }
}

TEST_F(HubLinkTest, AHubThatStopsAnsweringIsLeftAndAQuietOneThatAnswersPingsIsKept) {
  struct Case {
    const char* name;
    ScriptedHub::Script script;
    bool left;
  };
  const Case kCases[] = {
      {"stops reading and answering",
       [](ScriptedPeer& peer) -> asio::awaitable<void> {
         auto welcoming = peer.welcome();
         if (auto welcomed = co_await std::move(welcoming); !welcomed) co_return;
         co_await peer.hold(60s);
       },
       true},
      {"quiet, answers pings", welcome_and_listen, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    LogCapture logs;
    hub_.set_script(c.script);
    pause_budget_ = 0;
    start({.hub = hub_.address(), .heartbeat = 100ms});
    ASSERT_TRUE(logs.wait_for("joined lab"));
    if (c.left) {
      EXPECT_TRUE(logs.wait_for("hub connection failed: the hub stopped answering", 5s));
    } else {
      std::this_thread::sleep_for(1500ms);  // five silences of 300 ms
      EXPECT_EQ(logs.count("the hub stopped answering"), 0u);
    }
    stop();
    std::lock_guard lock(mutex_);
    steps_.clear();
    pauses_ = 0;
  }
}

asio::awaitable<void> record_pause(std::vector<std::int64_t>* pauses, std::chrono::milliseconds span) {
  pauses->push_back(span.count());
  co_return;
}

asio::awaitable<void> six_pauses(Sleeper sleep, ExtraDraw extra) {
  std::chrono::milliseconds delay{1000};
  for (int i = 0; i < 6; ++i) co_await backoff_wait(delay, 8s, sleep, extra);
}

TEST(Backoff, ThePauseDoublesToTheCapAndItsSpreadIsDrawnAtRandom) {
  std::vector<std::int64_t> pauses;
  asio::io_context io;
  const Sleeper record = [&pauses](std::chrono::milliseconds span) { return record_pause(&pauses, span); };
  std::uint32_t draw = 0;
  const ExtraDraw fixed = [&draw] { return draw++ * 100; };
  asio::co_spawn(io, six_pauses(record, fixed), asio::detached);
  io.run();
  EXPECT_EQ(pauses, (std::vector<std::int64_t>{1000, 2100, 4200, 8300, 8400, 8500}));

  // Two links draw their own spreads.
  auto first = random_extra();
  auto second = random_extra();
  std::vector<std::uint32_t> a;
  std::vector<std::uint32_t> b;
  for (int i = 0; i < 16; ++i) {
    a.push_back(first());
    b.push_back(second());
    EXPECT_LT(a.back(), 1000u);
  }
  EXPECT_NE(a, b);
}

}  // namespace
}  // namespace lab::agent::link
