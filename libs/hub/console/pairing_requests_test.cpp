#include "hub/console/pairing_requests.hpp"

#include <gtest/gtest.h>

#include <deque>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "base/async/blocking.hpp"
#include "hub/store/certs.hpp"
#include "hub/testing/started_state.hpp"
#include "security/fingerprint.hpp"
#include "security/pc_request.hpp"
#include "security/pem.hpp"

namespace lab::hub::console {
namespace {

namespace asio = boost::asio;
namespace pr = protocol;

TEST(PairingCode, IsDrawnAgainAtTheTopOfTheRangeAndKeepsItsLeadingZeros) {
  struct Case {
    const char* name;
    std::vector<std::uint32_t> draws;
    std::string code;
  };
  const Case kCases[] = {
      {"one", {1}, "000001"},
      {"the top of the range is drawn again", {4'294'000'000, 1}, "000001"},
      {"so is the largest number", {4'294'967'295, 4'293'999'999}, "999999"},
      {"modulo a million", {123'456'789}, "456789"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    std::deque<std::uint32_t> draws(c.draws.begin(), c.draws.end());
    EXPECT_EQ(draw_pairing_code([&] {
                auto next = draws.front();
                draws.pop_front();
                return next;
              }),
              c.code);
    EXPECT_TRUE(draws.empty());
  }
}

class PairingRequests : public ::testing::Test {
 protected:
  void SetUp() override {
    state_ = testing::start_state(core::HubConfig{}, clock_);
    console_.emplace(state_->events.subscribe());
  }

  template <class T>
  T run(asio::awaitable<T> task) {
    auto done = asio::co_spawn(io_, std::move(task), asio::use_future);
    io_.restart();
    io_.run();
    return done.get();
  }

  // A waiting PC with a real certificate request; its receiving end is kept.
  std::string wait_as(const std::string& device_id, const std::string& pairing_id = {}) {
    auto made = security::new_key_and_request(device_id);
    EXPECT_TRUE(made.has_value());
    auto [sender, receiver] = make_one_shot<core::PairingDecision>(io_.get_executor());
    const std::string id = pairing_id.empty() ? core::new_pairing_id() : pairing_id;
    core::WaitingPc pc{
        .request = {.id = id, .hostname = "host-" + device_id, .os = "Linux", .asked_at = 1},
        .device = {.id = device_id, .hostname = "host-" + device_id, .os = "Linux", .agent_version = "0.1.10"},
        .csr_pem = made->csr_pem,
        .decision = std::move(sender)};
    EXPECT_EQ(state_->pairing.put_waiting(std::move(pc)), std::nullopt);
    receivers_.push_back(std::move(receiver));
    return id;
  }

  std::optional<std::string> approve(const std::string& pairing_id) {
    return run(
        handle_approve_pairing(state_->admit_parts(*pool_), state_->pairing, state_->audit, "Ann (admin)", pairing_id));
  }
  std::optional<std::string> reject(const std::string& pairing_id) {
    return run(handle_reject_pairing(*pool_, state_->pairing, state_->audit, "Ann (admin)", pairing_id));
  }

  std::vector<pr::AuditEntry> audit_rows() { return state_->audit.read(100, 0, std::nullopt, std::nullopt).entries; }

  std::vector<pr::ConsoleEvent> events() {
    std::vector<pr::ConsoleEvent> seen;
    for (auto next = console_->try_receive(); next.item != nullptr; next = console_->try_receive()) {
      seen.push_back(*next.item);
    }
    return seen;
  }

  std::int64_t count(const std::string& sql) {
    return state_->store.with([&](store::Database& db) -> std::int64_t {
      auto stmt = store::Statement::prepare(db, sql);
      EXPECT_TRUE(stmt.has_value());
      EXPECT_TRUE(stmt->step().value_or(false));
      return stmt->int64(0).value_or(-1);
    });
  }

  ManualClock clock_;
  asio::io_context io_;
  testing::StartedState state_;
  std::shared_ptr<BlockingPool> pool_ = std::make_shared<BlockingPool>(1);
  std::optional<Subscriber<pr::ConsoleEvent>> console_;
  std::vector<OneShotReceiver<core::PairingDecision>> receivers_;
};

TEST_F(PairingRequests, OpeningAgainGivesAFreshDeadlineAndCountersAndANewWindow) {
  handle_open_pairing(state_->pairing);
  auto first = state_->pairing.with([](core::PairingState& s) { return *s.window; });
  EXPECT_EQ(first.code.size(), 6u);
  EXPECT_EQ(first.expires_at, clock_.wall_ms() + 600'000);
  EXPECT_FALSE(first.auto_approve);
  state_->pairing.with([](core::PairingState& s) { s.window->failures = 3; });
  clock_.advance(std::chrono::milliseconds(5'000));

  handle_open_pairing(state_->pairing);
  auto second = state_->pairing.with([](core::PairingState& s) { return *s.window; });
  EXPECT_EQ(second.expires_at, clock_.wall_ms() + 600'000);
  EXPECT_EQ(second.failures, 0u);
  EXPECT_NE(second.generation, first.generation);
  auto seen = events();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(std::get<pr::ev::Pairing>(seen[1]).pairing.code, std::optional(second.code));
}

TEST_F(PairingRequests, ClosingLeavesAWindowThatApprovesByItselfAndAlwaysBroadcasts) {
  handle_close_pairing(state_->pairing);  // nothing to close
  EXPECT_EQ(events(), std::vector<pr::ConsoleEvent>{pr::ev::Pairing{}});

  state_->pairing.open_window("424242", std::numeric_limits<std::uint64_t>::max(), true);
  handle_close_pairing(state_->pairing);
  EXPECT_EQ(state_->pairing.view().code, std::optional<std::string>("424242"));
  handle_open_pairing(state_->pairing);
  handle_close_pairing(state_->pairing);
  EXPECT_EQ(state_->pairing.view().code, std::nullopt);
}

TEST_F(PairingRequests, ApprovingAdmitsThePcOnceAndTellsEveryone) {
  const std::string id = wait_as("pc-01");
  events();
  EXPECT_EQ(approve(id), std::nullopt);
  auto decision = receivers_.back().try_take();
  ASSERT_TRUE(decision.has_value() && decision->has_value());
  auto der = security::cert_der_from_pem(**decision);
  ASSERT_TRUE(der.has_value());
  EXPECT_EQ(store::device_of_cert(state_->store, security::fingerprint(*der)).value(),
            std::optional<std::string>("pc-01"));
  EXPECT_EQ(count("SELECT COUNT(*) FROM devices WHERE id = 'pc-01'"), 1);
  const auto pcs = state_->devices.snapshot();
  ASSERT_TRUE(pcs.contains("pc-01"));
  EXPECT_EQ(pcs.at("pc-01").pc_view.presence, pr::Presence::offline);
  auto seen = events();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(std::get<pr::ev::Device>(seen[0]).device.id, "pc-01");
  EXPECT_TRUE(std::get<pr::ev::Pairing>(seen[1]).pairing.waiting.empty());
  auto rows = audit_rows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].action, "pair");
  EXPECT_EQ(rows[0].targets, "host-pc-01");
  EXPECT_EQ(rows[0].actor, "Ann (admin)");
  EXPECT_EQ(std::pair(rows[0].sent, rows[0].ok), std::pair(1u, 1u));

  // The same pairing id again: no longer waiting, nothing written, no broadcast.
  EXPECT_EQ(approve(id), std::optional<std::string>(kNoLongerWaitingText));
  EXPECT_EQ(reject(id), std::optional<std::string>(kNoLongerWaitingText));
  EXPECT_EQ(audit_rows().size(), 1u);
  EXPECT_TRUE(events().empty());
}

TEST_F(PairingRequests, ASecondPcWithTheSameIdIsRefusedAndTheFirstKeepsItsCertificate) {
  const std::string first = wait_as("pc-01");
  const std::string second = wait_as("pc-01");
  ASSERT_EQ(approve(first), std::nullopt);
  auto admitted = receivers_[0].try_take();
  ASSERT_TRUE(admitted && admitted->has_value());

  EXPECT_EQ(approve(second), std::optional<std::string>(core::kAlreadyInLabText));
  EXPECT_EQ(receivers_[1].try_take(),
            std::optional<core::PairingDecision>(std::unexpected(std::string(core::kAlreadyInLabText))));
  EXPECT_EQ(count("SELECT COUNT(*) FROM certs WHERE device_id = 'pc-01' AND revoked = 0"), 1);
  const auto fingerprint = security::fingerprint(*security::cert_der_from_pem(**admitted));
  EXPECT_TRUE(store::device_of_cert(state_->store, fingerprint).value().has_value());
  auto rows = audit_rows();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].action, "pair");  // newest first
  EXPECT_EQ(std::pair(rows[0].sent, rows[0].ok), std::pair(1u, 0u));
}

TEST_F(PairingRequests, AnIdHoldingACurrentCertificateIsInTheLabEvenWithoutADevicesRow) {
  ASSERT_TRUE(state_->store.with([](store::Database& db) {
    return db.exec("INSERT INTO certs (fingerprint, device_id, issued) VALUES ('ab', 'pc-07', 1)");
  }));
  EXPECT_EQ(approve(wait_as("pc-07")), std::optional<std::string>(core::kAlreadyInLabText));
  EXPECT_EQ(count("SELECT COUNT(*) FROM certs WHERE device_id = 'pc-07' AND revoked = 0"), 1);
}

TEST_F(PairingRequests, AFailedDevicesRowLeavesNothingOfTheAdmission) {
  ASSERT_TRUE(state_->store.with([](store::Database& db) {
    return db.exec(
        "INSERT INTO certs (fingerprint, device_id, issued, revoked) VALUES ('old', 'pc-02', 1, 1);"
        "CREATE TRIGGER no_pcs BEFORE INSERT ON devices BEGIN SELECT RAISE(ABORT, 'disk says no'); END;");
  }));
  const auto failure = approve(wait_as("pc-02"));
  ASSERT_TRUE(failure.has_value());
  EXPECT_TRUE(failure->starts_with("could not save the PC: disk says no")) << *failure;
  EXPECT_EQ(receivers_.back().try_take(), std::optional<core::PairingDecision>(std::unexpected(*failure)));
  EXPECT_EQ(count("SELECT COUNT(*) FROM certs WHERE device_id = 'pc-02'"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM devices"), 0);
  EXPECT_FALSE(state_->devices.snapshot().contains("pc-02"));
  EXPECT_EQ(std::pair(audit_rows()[0].sent, audit_rows()[0].ok), std::pair(1u, 0u));
}

TEST_F(PairingRequests, ARequestThatCannotBeSignedIsRefusedWithTheSigningError) {
  const std::string id = wait_as("pc-03");
  state_->pairing.with([&](core::PairingState& s) { s.waiting.at(id).csr_pem = "not a request"; });
  const auto failure = approve(id);
  ASSERT_TRUE(failure.has_value());
  EXPECT_TRUE(failure->starts_with("could not sign the certificate request: ")) << *failure;
  EXPECT_EQ(count("SELECT COUNT(*) FROM certs"), 0);
}

TEST_F(PairingRequests, DecliningTellsThePcAndWritesARejectRow) {
  const std::string id = wait_as("pc-04");
  events();
  EXPECT_EQ(reject(id), std::nullopt);
  EXPECT_EQ(receivers_.back().try_take(),
            std::optional<core::PairingDecision>(std::unexpected(std::string(kDeclinedText))));
  auto rows = audit_rows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].action, "pair_reject");
  EXPECT_EQ(rows[0].targets, "host-pc-04");
  EXPECT_EQ(std::pair(rows[0].sent, rows[0].ok), std::pair(1u, 0u));
  EXPECT_EQ(events().size(), 1u);
  EXPECT_EQ(count("SELECT COUNT(*) FROM certs"), 0);
}

}  // namespace
}  // namespace lab::hub::console
