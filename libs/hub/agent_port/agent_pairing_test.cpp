// The agent's pairing function against a scripted hub on loopback TLS, and
// against the real pairing endpoint in-process.
#include "agent/pairing/pairing.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "agent/core/credentials.hpp"
#include "base/temp_folder.hpp"
#include "base/testing/eventually.hpp"
#include "hub/agent_port/pairing_session.hpp"
#include "hub/assembly/hub_state.hpp"
#include "hub/core/trust.hpp"
#include "hub/net/ws_link.hpp"
#include "hub/testing/hub_fixture.hpp"
#include "hub/testing/serving.hpp"
#include "hub/testing/test_agent.hpp"
#include "protocol/validation.hpp"
#include "security/pairing.hpp"
#include "security/pc_cert.hpp"
#include "security/pem.hpp"

namespace lab::hub::agent_port {
namespace {

namespace asio = boost::asio;
namespace pr = protocol;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The script always derives its keys from this code, and the fixture sends it by default, so both
// sides share keys unless a case spoils a tag.
constexpr const char* kCode = "123456";

// What the scripted hub answers to the start, and then to the request.
enum class First : std::uint8_t { waiting, refused, bad_hex, wrong_ca_tag, challenge, close, silence };
// Matters only once the PC has answered a challenge with its certificate request. Every `First`
// other than `challenge` normally ends the conversation before that.
enum class Then : std::uint8_t { challenge_again, approved_wrong_tag, waiting_then_approved };

// The test sets the plan while the serving thread reads it for a connection
// of the case before: only the loopback socket orders the two, which
// ThreadSanitizer does not see, so what changes between cases is atomic.
struct Plan {
  // Set again before each case. A connection reads it after the PC's start has arrived, so a value
  // stored before `pair` is the one that case gets.
  std::atomic<First> first{First::challenge};
  std::atomic<Then> then{Then::waiting_then_approved};
  std::atomic<std::chrono::milliseconds> gap{std::chrono::milliseconds(0)};  // between the `waiting` replies
  // Not atomic because `SetUp` writes it once, before serving starts, and after that it is only
  // read.
  security::LabCa ca;
  // Counts certificate requests that reached the hub. It shows whether the PC went on after the
  // first reply or stopped there.
  std::atomic<int> requests_after_challenge{0};
};

// The timer lives in this coroutine's frame, so it lasts until the wait is over.
asio::awaitable<void> pause(std::chrono::milliseconds span) {
  asio::steady_timer timer(co_await asio::this_coro::executor, span);
  co_await timer.async_wait(asio::use_awaitable);
}

// The write's result is dropped, since a PC that has already hung up is a normal end of some
// cases.
asio::awaitable<void> reply_with(net::WsLink& link, pr::PairReply reply) {
  auto writing = link.write_text_flushed(pr::write_pair_reply(reply));
  (void)co_await std::move(writing);
}

// Replies are made apart from their co_await: g++ 12 destroys temporaries
// of a co_await expression twice.

asio::awaitable<std::optional<pr::PairRequest>> request(net::WsLink& link) {
  // Frames that are not text are skipped. A closed link and a text that does not parse both give
  // none, and the script then just ends.
  for (;;) {
    auto reading = link.read();
    auto frame = co_await std::move(reading);
    if (!frame) co_return std::nullopt;
    if (frame->kind != net::WsFrame::Kind::text) continue;
    auto read = pr::read_pair_request(frame->data);
    if (!read) co_return std::nullopt;
    co_return *read;
  }
}

// Plays one connection: reads the start, answers as `first` says, and goes on to the certificate
// request only where the switch breaks instead of returning. The plan and the link are taken by
// value, so the coroutine's frame keeps both alive.
asio::awaitable<void> scripted(std::shared_ptr<Plan> plan, net::WsLink link) {
  auto first = co_await request(link);
  if (!first) co_return;
  // The first message must be a start; any other alternative would make `std::get` throw.
  const auto& start = std::get<pr::pair_request::Start>(*first);
  // The hub's half of the key exchange, made before the switch because several replies reuse its
  // challenge. Only the state is moved into the finish; the message is still needed for the
  // challenge.
  auto pake = security::pake_start(kCode);
  auto keys = security::pake_finish(std::move(pake.state), *pr::hex_decode(start.pake));
  // The tag is keyed by the code's keys and covers the certificate's DER bytes, while the reply
  // carries the PEM text. A PC with the same code can recompute it.
  const auto ca_tag = security::pairing_tag(*keys, security::kCaCertificateLabel, plan->ca.cert_der);
  const pr::pair_reply::Challenge challenge{
      .pake = pr::hex_encode(pake.message), .ca_pem = plan->ca.cert_pem, .tag = pr::hex_encode(ca_tag)};
  switch (plan->first) {
    case First::waiting: {
      auto replying = reply_with(link, pr::pair_reply::Waiting{});
      co_await std::move(replying);
    }
      co_return;
    case First::refused: {
      auto replying = reply_with(link, pr::pair_reply::Refused{.reason = "Closed for today."});
      co_await std::move(replying);
    }
      co_return;
    // Only the key exchange message is spoiled. "xyz" has an odd length and no hex digits, so the
    // failure comes from decoding and not from the tag.
    case First::bad_hex: {
      auto odd = challenge;
      odd.pake = "xyz";
      {
        auto replying = reply_with(link, odd);
        co_await std::move(replying);
      }
      co_return;
    }
    case First::wrong_ca_tag: {
      auto wrong = challenge;
      // Well-formed hex of 64 digits, so it decodes and the PC has to refuse it by comparing tags.
      wrong.tag = std::string(64, '0');
      {
        auto replying = reply_with(link, wrong);
        co_await std::move(replying);
      }
      // Breaks instead of returning, so that a certificate request sent in spite of the wrong tag
      // would be read and counted. The test expects none.
      break;
    }
    case First::close: {
      auto closing = link.close(1000, "");
      (void)co_await std::move(closing);
      // This frame owns the link, so the pause keeps it alive for a second after the close.
      co_await pause(1s);
      co_return;
    }
    // Far longer than the fixture's 400 ms `first_reply_wait`, so it is the PC's own limit that
    // ends this case.
    case First::silence: co_await pause(5s); co_return;
    case First::challenge: {
      auto replying = reply_with(link, challenge);
      co_await std::move(replying);
    } break;
  }
  auto second = co_await request(link);
  // None here means the PC hung up after the challenge, as it does after a wrong CA tag.
  if (!second) co_return;
  ++plan->requests_after_challenge;
  const auto& csr = std::get<pr::pair_request::Csr>(*second);
  switch (plan->then) {
    // The same valid challenge again, so the PC can object only to its place in the conversation.
    case Then::challenge_again: {
      auto replying = reply_with(link, challenge);
      co_await std::move(replying);
    }
      co_return;
    case Then::approved_wrong_tag: {
      // The certificate is really issued for the PC's request and id. Only the tag is wrong, so
      // the PC's tag check is what fails.
      auto cert = security::issue_pc_cert(plan->ca, csr.csr_pem, start.device.id);
      {
        auto replying = reply_with(link, pr::pair_reply::Approved{.cert_pem = *cert, .tag = std::string(64, 'a')});
        co_await std::move(replying);
      }
      co_return;
    }
    case Then::waiting_then_approved: {
      for (int i = 0; i < 3; ++i) {
        {
          auto replying = reply_with(link, pr::pair_reply::Waiting{});
          co_await std::move(replying);
        }
        // The pause follows each `Waiting`, so the approval also comes one gap after the last of
        // them. With a gap of 250 ms it arrives after about 750 ms.
        co_await pause(plan->gap.load());
      }
      auto cert = security::issue_pc_cert(plan->ca, csr.csr_pem, start.device.id);
      auto der = security::cert_der_from_pem(*cert);
      // Covers the DER form of the certificate sent as PEM, under a label different from the CA
      // certificate's, with the keys of the same exchange.
      const auto tag = security::pairing_tag(*keys, security::kIssuedCertificateLabel, *der);
      {
        auto replying = reply_with(link, pr::pair_reply::Approved{.cert_pem = *cert, .tag = pr::hex_encode(tag)});
        co_await std::move(replying);
      }
      co_return;
    }
  }
}

// Accepts every connection whatever its path or peer and runs the script on it. All connections
// share one plan.
class ScriptDoor final : public net::Door {
 public:
  explicit ScriptDoor(std::shared_ptr<Plan> plan) : plan_(std::move(plan)) {}
  asio::awaitable<net::Route> route(net::Request, net::Peer) override {
    auto plan = plan_;
    // The lambda is no coroutine itself: it passes its copy of the plan into `scripted`, whose
    // frame then owns it. The conversation needs neither the door nor the lambda to stay alive.
    co_return net::Accept{.serve = [plan](net::WsLink link) { return scripted(plan, std::move(link)); }};
  }

 private:
  std::shared_ptr<Plan> plan_;
};

// A LAN where one hub answers at 127.0.0.1:`port`.
asio::awaitable<Result<std::vector<lab::agent::discovery::DiscoveredHub>>> one_hub(std::uint16_t port) {
  // The instance name is what the pairing prints after "Found", which the test of a hub on the LAN
  // looks for.
  lab::agent::discovery::DiscoveredHub hub{.instance = "Lab (abcdef)", .lab = "Lab", .ca = "abcdef", .version = 1};
  hub.addresses.emplace_back(asio::ip::make_address("127.0.0.1"), port);
  co_return std::vector{hub};
}

// Stands in for probing: takes the first address without connecting to it. The list must not be
// empty.
asio::awaitable<std::optional<asio::ip::tcp::endpoint>> first_address(std::vector<asio::ip::tcp::endpoint> addresses) {
  co_return addresses.front();
}

// Serves the script over TLS on a loopback port and runs the real pairing function against it.
// Each test changes the plan, then calls `pair(request())` and looks at the error, the printed
// text and the state folder.
class ScriptedHub : public ::testing::Test {
 protected:
  void SetUp() override {
    ManualClock clock;
    auto trust = core::Trust::open(core::HubConfig{}, clock);
    ASSERT_TRUE(trust.has_value());
    // Copied before `trust` is moved from, so the script issues certificates with the CA of the
    // trust that also supplies the TLS setup.
    plan_->ca = trust->ca;
    trust_.emplace(std::move(*trust));
    // Port 0 lets the system pick a free port; the one actually bound comes back and goes into the
    // hub address of `request`.
    port_ = serving_.serve_tls("127.0.0.1:0", trust_->agent_tls.get(), {}, {.name = "agent"},
                               std::make_shared<ScriptDoor>(plan_));
    ASSERT_NE(port_, 0);
  }

  // Inside the fixture and its tests this name hides the free coroutine `request`, which only the
  // script uses. The state folder named here does not exist yet, so a test can tell that nothing
  // was written by its absence.
  lab::agent::pairing::PairingRequest request(std::string code = kCode) {
    return lab::agent::pairing::PairingRequest{
        .hub = "127.0.0.1:" + std::to_string(port_),
        .code = std::move(code),
        .device = pr::DeviceInfo{.id = "pc-01", .hostname = "lab-pc-01", .os = "Linux", .agent_version = "0.1.10"},
        .state_dir = state_.path() / "state",
        .out = [this](std::string_view line) { printed_ += line; },
        .first_reply_wait = 400ms,
        .decision_wait = 400ms};
  }

  // Runs the pairing to its end on the calling thread with a fresh `io_context`. The 10 seconds
  // only guard against a hang and give an error text of their own, apart from the pairing's
  // shorter waits.
  Result<> pair(lab::agent::pairing::PairingRequest pairing) {
    asio::io_context io;
    auto done =
        hub::testing::run_for(io, lab::agent::pairing::pair_with_hub(io.get_executor(), std::move(pairing)), 10s);
    if (!done) return fail(Errc::timeout, "the pairing did not end");
    return std::move(*done);
  }

  // Success becomes a text as well, so a case that pairs by mistake fails with a readable
  // comparison.
  std::string error_of(Result<> result) { return result ? "<paired>" : result.error().describe(); }

  std::shared_ptr<Plan> plan_ = std::make_shared<Plan>();
  std::optional<core::Trust> trust_;
  TempFolder state_{"agent-pairing"};
  std::string printed_;
  std::uint16_t port_ = 0;
  // Declared last and so destroyed first, while the trust and the plan that it was started with
  // still exist.
  hub::testing::Serving serving_;
};

TEST_F(ScriptedHub, EveryWrongReplyHasItsText) {
  struct Case {
    const char* name;
    First first;
    Then then;
    std::string error;
    // 0 where the PC must stop at the first reply, 1 where the challenge passed and the
    // certificate request went out.
    int requests_after_challenge;
  };
  const Case kCases[] = {
      {"waiting to the start", First::waiting, Then::waiting_then_approved, "unexpected reply from the hub: Waiting",
       0},
      {"refused", First::refused, Then::waiting_then_approved, "Closed for today.", 0},
      {"bad hex", First::bad_hex, Then::waiting_then_approved, "bad reply from the hub", 0},
      {"a CA tag of another code", First::wrong_ca_tag, Then::waiting_then_approved,
       "That code is not right (or this is not your lab's hub).", 0},
      {"close", First::close, Then::waiting_then_approved, "the hub closed the connection", 0},
      {"silence", First::silence, Then::waiting_then_approved, "the hub stopped answering", 0},
      {"a challenge after the request", First::challenge, Then::challenge_again, "unexpected reply from the hub", 1},
      {"an issued certificate with a wrong tag", First::challenge, Then::approved_wrong_tag,
       "the certificate from the hub failed its check", 1},
  };
  // All cases share one server and one state folder, so a file written by an early case would also
  // fail the later ones.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    plan_->first = c.first;
    plan_->then = c.then;
    plan_->requests_after_challenge = 0;
    EXPECT_EQ(error_of(pair(request())), c.error);
    std::this_thread::sleep_for(50ms);  // a request that would follow has arrived by now
    EXPECT_EQ(plan_->requests_after_challenge.load(), c.requests_after_challenge);
    EXPECT_FALSE(fs::exists(state_.path() / "state"));  // nothing written
  }
}

TEST_F(ScriptedHub, TheCodeIsSixDigitsWithWhiteSpaceAroundAllowed) {
  // A code that passes the local check reaches the hub and comes back with the hub's refusal. That
  // text tells it apart from codes turned down before the exchange.
  plan_->first = First::refused;
  struct Case {
    const char* code;
    std::string error;
  };
  const Case kCases[] = {{" 123456 ", "Closed for today."},
                         {"12345", "the pairing code is 6 digits"},
                         {"1234567", "the pairing code is 6 digits"},
                         {"12345a", "the pairing code is 6 digits"}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(error_of(pair(request(c.code))), c.error);
    EXPECT_TRUE(printed_.starts_with("Pairing lab-pc-01 with the lab hub at 127.0.0.1:")) << printed_;
    // The `out` callback appends, so without this the next case would still see this one's
    // heading.
    printed_.clear();
  }
}

TEST_F(ScriptedHub, EachWaitingStartsTheWaitAgainAndTheHintIsPrintedOnce) {
  plan_->gap = 250ms;  // three gaps of 250 ms: more than one 400-ms wait in all
  auto pairing = request();
  // `pair` gets a copy, so the hub address and the state folder can still be read from `pairing`
  // below.
  ASSERT_TRUE(pair(pairing).has_value()) << printed_;
  // The whole output is compared. The script sent three `Waiting` replies, so a hint printed for
  // each of them would show here.
  EXPECT_EQ(printed_, "Pairing lab-pc-01 with the lab hub at " + *pairing.hub +
                          "...\nCode accepted. Ask a lab admin to approve this PC under Add PCs in the console.\n"
                          "Paired. This PC now appears in the lab within a few seconds.\n");
  auto saved = lab::agent::core::load_credentials(pairing.state_dir);
  // Two checks: the outer one says that loading worked, the inner one that credentials were there.
  ASSERT_TRUE(saved.has_value() && saved->has_value());
  EXPECT_EQ((*saved)->ca_pem, plan_->ca.cert_pem);
  // An address from the settings is not remembered.
  EXPECT_FALSE(fs::exists(pairing.state_dir / "last-hub"));
}

TEST_F(ScriptedHub, AFailedPairingLeavesEarlierCredentialsUntouched) {
  auto pairing = request();
  // The plan still has its default answers here, so this first pairing succeeds and leaves
  // credentials to protect.
  ASSERT_TRUE(pair(pairing).has_value());
  auto before = lab::agent::core::load_credentials(pairing.state_dir);
  plan_->then = Then::approved_wrong_tag;
  // A new `request()` names the same state folder, so this failure could have overwritten the
  // saved files.
  EXPECT_EQ(error_of(pair(request())), "the certificate from the hub failed its check");
  EXPECT_EQ(lab::agent::core::load_credentials(pairing.state_dir).value(), before.value());
}

TEST_F(ScriptedHub, AHubFoundOnTheLanIsRemembered) {
  auto pairing = request();
  // With no address set, the pairing has to find the hub through the two `lan` functions replaced
  // below.
  pairing.hub.reset();
  const std::uint16_t port = port_;
  pairing.lan.look = [port](std::chrono::milliseconds) { return one_hub(port); };
  // Hands the addresses to a free coroutine, whose parameter keeps them alive while it runs;
  // nothing depends on the lambda's own lifetime.
  pairing.lan.probe = [](std::vector<asio::ip::tcp::endpoint> addresses) {
    return first_address(std::move(addresses));
  };
  ASSERT_TRUE(pair(pairing).has_value()) << printed_;
  EXPECT_EQ(lab::agent::core::load_last_hub(pairing.state_dir), "127.0.0.1:" + std::to_string(port_));
  EXPECT_NE(printed_.find("Found Lab (abcdef) at 127.0.0.1:"), std::string::npos) << printed_;
}

#ifdef LAB_DEV_PAIRING
// Runs against the whole hub, not the script: a configured code opens a window without an expiry,
// one PC pairs without an admin's approval, and five wrong codes close the window.
TEST(DevelopmentWindow, ApprovesAtOnceAndStillClosesAfterFiveWrongCodes) {
  core::HubConfig config;
  config.dev_pairing_code = "424242";
  hub::testing::TestHub hub(
      {.config = std::move(config), .pairing = PairingLimits{.start = 2s, .csr = 2s, .decision = 2s}});
  const auto view = hub.state().pairing.view();
  EXPECT_EQ(view.code, std::optional<std::string>("424242"));
  EXPECT_EQ(view.expires_at, std::nullopt);

  TempFolder folder("dev-pairing");
  std::string printed;
  // Each id gets its own state folder, so the PCs do not share credentials. Output from all calls
  // gathers in `printed`.
  auto pair = [&](std::string code, std::string id) {
    asio::io_context io;
    auto done = hub::testing::run_for(
        io,
        lab::agent::pairing::pair_with_hub(
            io.get_executor(),
            lab::agent::pairing::PairingRequest{
                .hub = hub.agent_address(),
                .code = std::move(code),
                .device = pr::DeviceInfo{.id = id, .hostname = "host-" + id, .os = "Linux", .agent_version = "0.1.10"},
                .state_dir = folder.path() / id,
                .out = [&](std::string_view line) { printed += line; }}),
        10s);
    return done.value_or(fail(Errc::timeout, "the pairing did not end"));
  };
  ASSERT_TRUE(pair("424242", "pc-01").has_value()) << printed;
  EXPECT_TRUE(printed.ends_with("Paired. This PC now appears in the lab within a few seconds.\n")) << printed;
  EXPECT_TRUE(hub.state().devices.snapshot().contains("pc-01"));

  // The saved credentials open "/agent".
  auto saved = lab::agent::core::load_credentials(folder.path() / "pc-01");
  ASSERT_TRUE(saved.has_value() && saved->has_value());
  auto tls = lab::agent::core::agent_tls_config(**saved);
  ASSERT_TRUE(tls.has_value());
  const hub::testing::AgentIdentity identity{.device_id = "pc-01", .tls = std::move(*tls)};
  // 101 is the HTTP status for switching protocols, so the WebSocket upgrade was accepted with
  // this certificate.
  EXPECT_EQ(hub::testing::try_route(hub.agent_address(), "/agent", identity).status, 101);

  for (int failure = 1; failure <= 5; ++failure) {
    // Well formed but wrong, so the code gets past the local check and fails at the hub's tag. The
    // ids run from pc-02 to pc-06, none of them paired before.
    EXPECT_EQ(pair("111111", "pc-0" + std::to_string(failure + 1)).error().describe(),
              "That code is not right (or this is not your lab's hub).");
  }
  // The hub counts a failure when the PC hangs up after the challenge.
  EXPECT_TRUE(lab::testing::eventually([&] { return !hub.state().pairing.view().code; }));
  EXPECT_EQ(hub.state().pairing.view().code, std::nullopt);
}
#endif

}  // namespace
}  // namespace lab::hub::agent_port
