// Pairing on "/pair", in-process over real TLS, with the waits shortened:
// a PC is played message by message.
#include "hub/agent_port/pairing_session.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "base/testing/eventually.hpp"
#include "hub/assembly/hub_state.hpp"
#include "hub/console/pairing_requests.hpp"
#include "hub/testing/hub_fixture.hpp"
#include "protocol/json_codec.hpp"
#include "protocol/pairing_message.hpp"
#include "protocol/validation.hpp"
#include "security/pairing.hpp"
#include "security/pc_request.hpp"
#include "security/pem.hpp"

namespace lab::hub::agent_port {
namespace {

namespace pr = protocol;
using hub::testing::BlockingAgent;
using lab::testing::eventually;
using namespace std::chrono_literals;

// Shorter than the waits the tests use for a reply (1 to 3 s), so a hub timeout shows up as a
// refusal or an ended connection before the test itself stops waiting.
constexpr PairingLimits kShort{.start = 400ms, .csr = 400ms, .decision = 600ms};
constexpr const char* kCode = "042917";
constexpr std::string_view kNotValid = "Pairing request is not valid.";

pr::DeviceInfo device(const std::string& id) {
  return pr::DeviceInfo{.id = id, .hostname = "host-" + id, .os = "Linux", .agent_version = "0.1.10"};
}

// One PC on "/pair", message by message.
class Pc {
 public:
  // A constructor cannot use the ASSERT macros, which return, so a failed connection throws and
  // gtest reports it as the test's failure.
  Pc(hub::testing::TestHub& hub, std::string id = "pc-01") : id_(std::move(id)) {
    auto connected = BlockingAgent::connect(hub.agent_address(), "/pair", *hub.lab().anonymous());
    if (!connected) throw std::runtime_error(connected.error().error.describe());
    link_ = std::move(*connected);
  }

  // Only the message of the exchange is sent; its state stays in state_ until challenged() uses it
  // up, so each finish needs a start of its own.
  void send_start(std::string_view code = kCode) {
    auto pake = security::pake_start(code);
    state_.emplace(std::move(pake.state));
    send(pr::pair_request::Start{.device = device(id_), .pake = pr::hex_encode(pake.message)});
  }
  void send(const pr::PairRequest& request) { send_text(pr::write_pair_request(request)); }
  void send_text(std::string text) { ASSERT_TRUE(link_->send_text(std::move(text)).has_value()); }
  void ping() { ASSERT_TRUE(link_->ping().has_value()); }
  void hang_up() { link_.reset(); }

  // The next reply; none when the connection ended (or nothing came).
  std::optional<pr::PairReply> reply(std::chrono::milliseconds within = 3s) {
    // Frames that are neither text nor close are skipped, and each receive gets the whole of
    // `within` again. A failed receive, a close and an unreadable reply all give none.
    for (;;) {
      auto frame = link_->receive(within);
      if (!frame || frame->kind == lab::agent::link::HubFrame::Kind::close) return std::nullopt;
      if (frame->kind != lab::agent::link::HubFrame::Kind::text) continue;
      auto read = pr::read_pair_reply(frame->data);
      if (!read) return std::nullopt;
      return *read;
    }
  }
  // Anything but a refusal becomes a fixed text, so that a failed EXPECT_EQ prints it beside the
  // expected reason.
  std::string refusal(std::chrono::milliseconds within = 3s) {
    auto next = reply(within);
    if (!next || !std::holds_alternative<pr::pair_reply::Refused>(*next)) return "<no refusal>";
    return std::get<pr::pair_reply::Refused>(*next).reason;
  }

  // Start and challenge; the keys of the exchange.
  bool challenged(std::string_view code = kCode) {
    // True says nothing about the code: with "111111" both sides still finish the exchange, but
    // with different keys, and the difference shows only when the hub checks the tag of the
    // request.
    send_start(code);
    auto next = reply();
    if (!next || !std::holds_alternative<pr::pair_reply::Challenge>(*next)) return false;
    const auto& challenge = std::get<pr::pair_reply::Challenge>(*next);
    auto keys = security::pake_finish(std::move(*state_), *pr::hex_decode(challenge.pake));
    if (!keys) return false;
    keys_ = *keys;
    return true;
  }
  // The request with its tag (from `keys`, this exchange's by default).
  pr::pair_request::Csr csr(const security::PairingKeys* keys = nullptr) {
    auto made = security::new_key_and_request(id_);
    auto der = security::csr_der_from_pem(made->csr_pem);
    // The tag covers the DER bytes, not the PEM text that is sent. Passing another exchange's keys
    // gives a well-formed tag that does not belong to this one.
    const auto tag = security::pairing_tag(keys ? *keys : *keys_, security::kRequestLabel, *der);
    return pr::pair_request::Csr{.csr_pem = made->csr_pem, .tag = pr::hex_encode(tag)};
  }
  // Only valid once challenged() has returned true.
  const security::PairingKeys& keys() const { return *keys_; }

 private:
  std::string id_;
  std::unique_ptr<BlockingAgent> link_;
  std::optional<security::PakeState> state_;
  std::optional<security::PairingKeys> keys_;
};

class PairSession : public ::testing::Test {
 protected:
  void SetUp() override { hub_.state().pairing.open_window(kCode, UINT64_MAX / 2, false); }
  // A copy, taken inside with(). A closed window reads as a default-made one, so open() is what
  // tells whether there is a window at all.
  core::PairingWindow window() {
    return hub_.state().pairing.with([](core::PairingState& s) { return s.window.value_or(core::PairingWindow{}); });
  }
  bool open() {
    return hub_.state().pairing.with([](core::PairingState& s) { return s.window.has_value(); });
  }
  hub::testing::TestHub hub_{{.pairing = kShort}};
};

TEST_F(PairSession, AnInvalidFirstRequestIsRefusedAndCostsTheWindowNothing) {
  // A valid message shared by the cases, so that each one is refused for its own defect alone.
  const std::string good_pake = pr::hex_encode(security::pake_start(kCode).message);
  // An empty `pake` means the valid one: start(device("pc-01"), {}, 2) is wrong in its protocol
  // number and nothing else.
  auto start = [&](pr::DeviceInfo info, std::string pake = {}, std::uint16_t protocol = 1) {
    return pr::write_pair_request(pr::pair_request::Start{
        .protocol = protocol, .device = std::move(info), .pake = pake.empty() ? good_pake : pake});
  };
  struct Case {
    const char* name;
    std::optional<std::string> text;  // none: silence
  };
  const Case kCases[] = {
      {"silence", std::nullopt},
      {"csr first", pr::write_pair_request(pr::pair_request::Csr{.csr_pem = "x", .tag = "00"})},
      {"protocol 2", start(device("pc-01"), {}, 2)},
      {"pake not hex", start(device("pc-01"), "zz")},
      {"device id empty", start(device(""))},
      {"device id of 65 bytes", start(device(std::string(65, 'a')))},
      {"device id with a space", start(device("pc 01"))},
      {"not a request", "{\"type\":\"hello\"}"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Pc pc(hub_);
    if (c.text) pc.send_text(*c.text);
    // The silent case is refused too, once the 400 ms for the first request are over.
    EXPECT_EQ(pc.refusal(), kNotValid);
    EXPECT_EQ(pc.reply(1s), std::nullopt);  // and the connection ends
  }
  // Read after all eight cases: a PC refused before its challenge neither counts as a failed try
  // nor keeps a slot.
  EXPECT_EQ(window().failures, 0u);
  EXPECT_EQ(window().in_flight, 0u);
}

// From the challenge on a PC holds a slot and has used a try, so running out of time and hanging
// up each cost one failure and give the slot back.
TEST_F(PairSession, ALateOrMissingRequestAfterTheChallengeCostsOneFailureAtOnce) {
  {
    Pc late(hub_);
    ASSERT_TRUE(late.challenged());
    EXPECT_EQ(window().in_flight, 1u);
    EXPECT_EQ(late.reply(2s), std::nullopt);  // no reply: the connection ends after 400 ms
    // The hub may count the failure after the PC has seen its connection end, so the count is
    // polled.
    EXPECT_TRUE(eventually([&] { return window().failures == 1u; }));
  }
  {
    Pc gone(hub_);
    ASSERT_TRUE(gone.challenged());
    gone.hang_up();
  }
  EXPECT_TRUE(eventually([&] { return window().failures == 2u && window().in_flight == 0u; }));
  // Repeated as plain checks so that a failure prints the counts, which the polled condition
  // cannot.
  EXPECT_EQ(window().failures, 2u);
  EXPECT_EQ(window().in_flight, 0u);
}

TEST_F(PairSession, AWrongCodeOrAReplayedRequestIsNotRightAndTheFifthFailureClosesTheWindow) {
  Pc first(hub_);
  ASSERT_TRUE(first.challenged());
  // The keys of a finished exchange with the right code, kept to tag a request in the next one.
  const security::PairingKeys earlier = first.keys();
  first.send(first.csr());
  ASSERT_TRUE(first.reply().has_value());  // waiting

  Pc replayed(hub_);
  ASSERT_TRUE(replayed.challenged());
  // The code was right in both exchanges, yet a tag made with the first one's keys fails in the
  // second and costs a failure like a wrong code.
  replayed.send(replayed.csr(&earlier));
  EXPECT_EQ(replayed.refusal(), "That code is not right.");
  EXPECT_EQ(window().failures, 1u);

  // The replay was failure 1, so the loop starts at 2: the window stays open after 2, 3 and 4 and
  // closes at 5.
  for (int failure = 2; failure <= 5; ++failure) {
    Pc wrong(hub_);
    ASSERT_TRUE(wrong.challenged("111111"));  // the hub's challenge comes whatever the code
    wrong.send(wrong.csr());
    EXPECT_EQ(wrong.refusal(), "That code is not right.");
    EXPECT_EQ(open(), failure < 5);
  }
  // Even the right code is now refused, and at the first request.
  Pc after(hub_);
  after.send_start();
  EXPECT_EQ(after.refusal(), core::kPairingClosedText);
}

// Not on the fixture, whose 400 ms waits could free the first slots while later PCs are still
// connecting.
TEST(PairSlots, AnEleventhPcIsToldToComeBackUntilASlotFrees) {
  // Waits long enough for ten PCs to connect and hold their slots.
  hub::testing::TestHub hub({.pairing = PairingLimits{.start = 10s, .csr = 10s, .decision = 10s}});
  hub.state().pairing.open_window(kCode, UINT64_MAX / 2, false);
  // The PCs must stay alive here, since destroying one closes its connection and frees its slot.
  std::vector<std::unique_ptr<Pc>> pcs;
  for (int i = 0; i < 10; ++i) {
    pcs.push_back(std::make_unique<Pc>(hub, "pc-" + std::to_string(i)));
    ASSERT_TRUE(pcs.back()->challenged());
  }
  Pc eleventh(hub, "pc-10");
  eleventh.send_start();
  EXPECT_EQ(eleventh.refusal(), core::kTooManyPairingText);
  // A confirmed request moves the PC from its slot to the waiting list. Its reply is read first,
  // so the slot is free before the twelfth PC asks.
  pcs[0]->send(pcs[0]->csr());
  ASSERT_TRUE(pcs[0]->reply().has_value());
  Pc twelfth(hub, "pc-11");
  EXPECT_TRUE(twelfth.challenged());
  // Being told to come back costs no failure.
  EXPECT_EQ(hub.state().pairing.view().failures, 0u);
}

TEST_F(PairSession, APcInFlightWhenTheWindowClosesStillReachesTheAdmin) {
  Pc pc(hub_);
  ASSERT_TRUE(pc.challenged());
  // Closed between challenge and request: new PCs are shut out, but the exchange already begun is
  // carried on.
  console::handle_close_pairing(hub_.state().pairing);
  pc.send(pc.csr());
  auto next = pc.reply();
  ASSERT_TRUE(next.has_value());
  EXPECT_TRUE(std::holds_alternative<pr::pair_reply::Waiting>(*next));
  const auto view = hub_.state().pairing.view();
  EXPECT_EQ(view.code, std::nullopt);
  ASSERT_EQ(view.waiting.size(), 1u);
  EXPECT_EQ(view.waiting[0].hostname, "host-pc-01");
}

TEST_F(PairSession, NoDecisionInTimeIsRefusedAndAPcThatLeavesIsDropped) {
  Pc patient(hub_, "pc-01");
  ASSERT_TRUE(patient.challenged());
  patient.send(patient.csr());
  ASSERT_TRUE(patient.reply().has_value());  // waiting
  EXPECT_EQ(patient.refusal(2s), "No lab admin approved this PC in time. Try again.");

  Pc leaving(hub_, "pc-02");
  ASSERT_TRUE(leaving.challenged());
  leaving.send(leaving.csr());
  ASSERT_TRUE(leaving.reply().has_value());
  // Only pc-02 is listed: the entry of pc-01 went when its 600 ms for a decision ran out.
  EXPECT_EQ(hub_.state().pairing.view().waiting.size(), 1u);
  leaving.ping();  // anything from the PC ends its wait
  EXPECT_EQ(leaving.reply(1s), std::nullopt);
  EXPECT_TRUE(eventually([&] { return hub_.state().pairing.view().waiting.empty(); }));
}

TEST_F(PairSession, APcAlreadyInTheLabIsToldHowToPairAgain) {
  // A bare record is enough, without a live connection. The refusal comes in place of the
  // challenge, so no slot is taken.
  hub_.state().devices.write([](core::DeviceTable& table) {
    table.emplace("pc-01", core::DeviceRecord{.pc_view = pr::DeviceView{.id = "pc-01"}});
  });
  Pc pc(hub_);
  pc.send_start();
  EXPECT_EQ(pc.refusal(), core::kAlreadyInLabText);
  EXPECT_EQ(window().in_flight, 0u);
}

TEST_F(PairSession, AnApprovedPcGetsItsCertificateWithTheTagOfThisExchange) {
  Pc pc(hub_);
  ASSERT_TRUE(pc.challenged());
  pc.send(pc.csr());
  ASSERT_TRUE(pc.reply().has_value());
  const auto waiting = hub_.state().pairing.view().waiting;
  ASSERT_EQ(waiting.size(), 1u);
  auto approving = console::handle_approve_pairing(hub_.state().admit_parts(hub_.pool()), hub_.state().pairing,
                                                   hub_.state().audit, "Ann (admin)", waiting[0].id);
  // None means success here, so the start value must be a text; otherwise an approval that never
  // finished would pass.
  std::optional<std::string> failure = std::string("not run");
  boost::asio::io_context io;
  boost::asio::co_spawn(io, std::move(approving),
                        [&](std::exception_ptr, std::optional<std::string> result) { failure = std::move(result); });
  // Returns once the approval has completed, so `failure` is set before it is read.
  io.run();
  EXPECT_EQ(failure, std::nullopt);
  auto next = pc.reply();
  ASSERT_TRUE(next.has_value());
  const auto* approved = std::get_if<pr::pair_reply::Approved>(&*next);
  ASSERT_NE(approved, nullptr);
  auto der = security::cert_der_from_pem(approved->cert_pem);
  ASSERT_TRUE(der.has_value());
  // The hub tags the issued certificate's DER with the same exchange keys but another label than
  // the request's, so the PC can tell that it comes from the side it paired with.
  EXPECT_TRUE(
      security::check_pairing_tag(pc.keys(), security::kIssuedCertificateLabel, *der, *pr::hex_decode(approved->tag))
          .has_value());
}

}  // namespace
}  // namespace lab::hub::agent_port
