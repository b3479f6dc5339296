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

namespace lab::hub::core {
namespace {

constexpr std::uint64_t kSlotNow = 1'700'000'000'000;

PairingState open_state(bool auto_approve = false) {
  PairingState state;
  replace_pairing_window(
      state, PairingWindow{.code = "042917", .expires_at = kSlotNow + 600'000, .auto_approve = auto_approve});
  return state;
}

TEST(PairingSlots, FourFailuresKeepTheWindowTheFifthClosesItAlsoWhenItApprovesByItself) {
  for (bool auto_approve : {false, true}) {
    SCOPED_TRACE(auto_approve ? "development window" : "console window");
    PairingState state = open_state(auto_approve);
    for (int attempt = 1; attempt <= 4; ++attempt) {
      auto ticket = take_pairing_slot(state, kSlotNow);
      ASSERT_TRUE(ticket.has_value());
      EXPECT_EQ(ticket->code, "042917");
      release_pairing_slot(state, ticket->generation, false);
    }
    ASSERT_TRUE(state.window.has_value());
    EXPECT_EQ(state.window->failures, 4u);
    EXPECT_EQ(state.window->in_flight, 0u);
    auto fifth = take_pairing_slot(state, kSlotNow);
    release_pairing_slot(state, fifth->generation, false);
    EXPECT_FALSE(state.window.has_value());
    EXPECT_EQ(take_pairing_slot(state, kSlotNow).error(), kPairingClosedText);
  }
}

TEST(PairingSlots, AnEleventhAttemptWaitsForASlotAndARightCodeCountsNoFailure) {
  PairingState state = open_state();
  std::vector<SlotTicket> held;
  for (int i = 0; i < 10; ++i) held.push_back(*take_pairing_slot(state, kSlotNow));
  EXPECT_EQ(take_pairing_slot(state, kSlotNow).error(), kTooManyPairingText);
  release_pairing_slot(state, held.back().generation, true);
  EXPECT_TRUE(take_pairing_slot(state, kSlotNow).has_value());
  EXPECT_EQ(state.window->in_flight, 10u);
  EXPECT_EQ(state.window->failures, 0u);
}

TEST(PairingSlots, AnExpiredWindowRefusesAndIsClosed) {
  PairingState state = open_state();
  EXPECT_EQ(take_pairing_slot(state, kSlotNow + 600'000).error(), kPairingClosedText);
  EXPECT_FALSE(state.window.has_value());
}

TEST(PairingSlots, AnAttemptFromBeforeAReopenChangesNothingInTheNewWindow) {
  PairingState state = open_state();
  auto old_ticket = *take_pairing_slot(state, kSlotNow);
  replace_pairing_window(state, PairingWindow{.code = "100200", .expires_at = kSlotNow + 600'000});
  auto new_ticket = *take_pairing_slot(state, kSlotNow);
  EXPECT_NE(old_ticket.generation, new_ticket.generation);
  release_pairing_slot(state, old_ticket.generation, false);
  EXPECT_EQ(state.window->in_flight, 1u);
  EXPECT_EQ(state.window->failures, 0u);
  // Nor in a closed one.
  state.window.reset();
  release_pairing_slot(state, new_ticket.generation, false);
  EXPECT_FALSE(state.window.has_value());
}

TEST(PairingSlots, ASlotCountsOnceAndADroppedOneIsAFailureThatConsolesSee) {
  ManualClock clock(kSlotNow);
  EventBroadcast events{16};
  Pairing pairing(clock, events);
  pairing.open_window("042917", kSlotNow + 600'000, false);
  auto console = events.subscribe();
  {
    auto slot = pairing.take_slot();
    ASSERT_TRUE(slot.has_value());
    EXPECT_EQ(slot->code(), "042917");
    slot->release(false);
    slot->release(false);
    slot->release(true);
  }
  { auto dropped = pairing.take_slot(); }
  auto view = pairing.view();
  EXPECT_EQ(view.failures, 2u);
  EXPECT_EQ(pairing.with([](PairingState& state) { return state.window->in_flight; }), 0u);
  int broadcasts = 0;
  while (console.try_receive().item != nullptr) ++broadcasts;
  EXPECT_EQ(broadcasts, 2);
}

TEST(PairingWaiting, TheTableHolds64AndFourPerAddressLoopbackOnlyTowardTheWhole) {
  boost::asio::io_context io;
  PairingState state;
  std::vector<OneShotReceiver<PairingDecision>> receivers;
  auto entry = [&](const std::string& id, std::optional<std::string> source) {
    auto [sender, receiver] = make_one_shot<PairingDecision>(io.get_executor());
    receivers.push_back(std::move(receiver));
    WaitingPc pc = waiting_pc(id, kSlotNow, std::move(sender));
    pc.source = std::move(source);
    return pc;
  };
  for (int i = 0; i < 4; ++i)
    EXPECT_EQ(put_waiting_pc(state, entry("a" + std::to_string(i), "10.0.0.5")), std::nullopt);
  EXPECT_EQ(put_waiting_pc(state, entry("a4", "10.0.0.5")), std::optional<std::string>(kTooManyWaitingText));
  // The same id replaces its entry and is not counted against itself.
  EXPECT_EQ(put_waiting_pc(state, entry("a0", "10.0.0.5")), std::nullopt);
  for (int i = 0; i < 60; ++i)
    EXPECT_EQ(put_waiting_pc(state, entry("l" + std::to_string(i), std::nullopt)), std::nullopt);
  EXPECT_EQ(state.waiting.size(), 64u);
  EXPECT_EQ(put_waiting_pc(state, entry("l60", std::nullopt)), std::optional<std::string>(kTooManyWaitingText));
  // A waiter whose connection went makes room: receivers[7] is l1's.
  { auto gone = std::move(receivers[7]); }
  EXPECT_EQ(put_waiting_pc(state, entry("l60", std::nullopt)), std::nullopt);
  EXPECT_FALSE(state.waiting.contains("l1"));
  auto taken = take_waiting_pc(state, "l0");
  ASSERT_TRUE(taken.has_value());
  EXPECT_EQ(taken->request.id, "l0");
  EXPECT_FALSE(take_waiting_pc(state, "l0").has_value());
}

TEST(PairingWaiting, ADecisionReachesAWaitingPcAndComesBackWhenItHasGone) {
  boost::asio::io_context io;
  auto [sender, receiver] = make_one_shot<PairingDecision>(io.get_executor());
  send_pairing_decision(sender, PairingDecision("-----BEGIN CERTIFICATE-----"));
  EXPECT_EQ(receiver.try_take(), std::optional<PairingDecision>("-----BEGIN CERTIFICATE-----"));
  auto [gone_sender, gone_receiver] = make_one_shot<PairingDecision>(io.get_executor());
  { auto gone = std::move(gone_receiver); }
  send_pairing_decision(gone_sender, std::unexpected(std::string("A lab admin declined this PC.")));  // dropped
  EXPECT_TRUE(gone_sender.receiver_gone());
}

TEST(PairingId, IsAVersion4UuidInLowerCase) {
  const std::string id = new_pairing_id();
  ASSERT_EQ(id.size(), 36u);
  for (std::size_t at : {8u, 13u, 18u, 23u}) EXPECT_EQ(id[at], '-');
  EXPECT_EQ(id[14], '4');
  EXPECT_NE(id, new_pairing_id());
  EXPECT_EQ(id.find_first_not_of("0123456789abcdef-"), std::string::npos);
}

}  // namespace
}  // namespace lab::hub::core
