#include "hub/core/pairing.hpp"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

namespace lab::hub::core {
namespace {

constexpr std::uint64_t kNow = 1'700'000'000'000;

WaitingPc waiting_pc(const std::string& id, std::uint64_t asked_at, OneShotSender<PairingDecision> decision) {
  return WaitingPc{.request = {.id = id, .hostname = "host-" + id, .os = "Linux", .asked_at = asked_at},
                   .device = {.id = "dev-" + id, .hostname = "host-" + id, .os = "Linux", .agent_version = "0.1.10"},
                   .csr_pem = "-----BEGIN CERTIFICATE REQUEST-----",
                   .decision = std::move(decision)};
}

TEST(PairingView, AnExpiredWindowIsClosedAndShowsNoCodeAndNoFailures) {
  struct Case {
    const char* name;
    PairingWindow window;
    std::optional<std::string> code;
    std::optional<std::uint64_t> expires_at;
    std::uint32_t failures;
  };
  const Case kCases[] = {
      {"open", {.code = "042917", .expires_at = kNow + 1, .failures = 3}, "042917", kNow + 1, 3},
      {"deadline now", {.code = "042917", .expires_at = kNow, .failures = 3}, std::nullopt, std::nullopt, 0},
      {"approves by itself: no deadline shown",
       {.code = "000123", .expires_at = UINT64_MAX, .auto_approve = true},
       "000123",
       std::nullopt,
       0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    PairingState state{.window = c.window};
    auto view = clean_and_view(state, kNow);
    EXPECT_EQ(view.code, c.code);
    EXPECT_EQ(view.expires_at, c.expires_at);
    EXPECT_EQ(view.failures, c.failures);
    // A closed window stays closed for later views.
    EXPECT_EQ(state.window.has_value(), c.code.has_value());
    EXPECT_EQ(clean_and_view(state, kNow).code, c.code);
  }
}

TEST(PairingView, DropsWaitersWhoseConnectionWentAndListsTheRestOldestFirst) {
  boost::asio::io_context io;
  PairingState state;
  auto [late_sender, late_receiver] = make_one_shot<PairingDecision>(io.get_executor());
  auto [gone_sender, gone_receiver] = make_one_shot<PairingDecision>(io.get_executor());
  auto [early_sender, early_receiver] = make_one_shot<PairingDecision>(io.get_executor());
  state.waiting.emplace("late", waiting_pc("late", kNow - 10, std::move(late_sender)));
  state.waiting.emplace("gone", waiting_pc("gone", kNow - 30, std::move(gone_sender)));
  state.waiting.emplace("early", waiting_pc("early", kNow - 20, std::move(early_sender)));
  { auto dropped = std::move(gone_receiver); }

  auto view = clean_and_view(state, kNow);
  ASSERT_EQ(view.waiting.size(), 2u);
  EXPECT_EQ(view.waiting[0].id, "early");
  EXPECT_EQ(view.waiting[1].id, "late");
  EXPECT_FALSE(state.waiting.contains("gone"));
  EXPECT_EQ(view.code, std::nullopt);
  EXPECT_EQ(view.failures, 0u);
}

}  // namespace
}  // namespace lab::hub::core
