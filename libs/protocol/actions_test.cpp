#include "protocol/actions.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace lab::protocol {
namespace {

TEST(Actions, NamesEveryAction) {
  struct Case {
    Action action;
    std::string_view want;
  };
  const Case cases[] = {
      {action::Lock{}, "lock"},
      {action::Lock{.message = "Eyes front", .blank = true}, "blank"},
      {action::Unlock{}, "unlock"},
      {action::Message{"hi"}, "message"},
      {action::OpenUrl{"https://example.com"}, "open_url"},
      {action::Power{PowerOp::shutdown}, "shutdown"},
      {action::Power{PowerOp::restart}, "restart"},
      {action::Power{PowerOp::log_out}, "log_out"},
      {action::CancelPower{}, "cancel_power"},
      {action::LowerHand{}, "lower_hand"},
      {action::Internet{.on = false}, "internet_off"},
      {action::Internet{.on = true}, "internet_on"},
      {action::BlockSites{{"example.com"}}, "block_sites"},
      {action::BlockSites{}, "allow_sites"},
      {action::Update{"{}", "sig"}, "update"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(action_name(c.action), c.want);
  }
}

TEST(Actions, KeyTableLookup) {
  EXPECT_EQ(key_index("Escape"), 0u);
  EXPECT_EQ(key_index("KeyA"), 29u);
  EXPECT_EQ(key_index("ContextMenu"), 103u);
  EXPECT_EQ(key_index("keya"), std::nullopt);
  EXPECT_EQ(key_index(""), std::nullopt);
  EXPECT_EQ(key_index("Fn"), std::nullopt);
}

TEST(Actions, ChecksInputBatches) {
  using input::Button, input::Key, input::Move, input::Wheel;
  const std::string long_code(40, 'k');
  struct Case {
    std::string_view name;
    std::vector<InputEvent> events;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"empty", {}, std::nullopt},
      {"64 events", std::vector<InputEvent>(64, Move{1, 1}), std::nullopt},
      {"65 events", std::vector<InputEvent>(65, Key{"not looked at", true}), "too many input events at once"},
      {"corner", {Move{10000, 10000}}, std::nullopt},
      {"right of the screen", {Move{10001, 0}}, "pointer outside the screen"},
      {"below the screen", {Move{0, 65535}}, "pointer outside the screen"},
      {"buttons pass", {Button{MouseButton::right, true}}, std::nullopt},
      {"wheel at the limits", {Wheel{-2400, 2400}}, std::nullopt},
      {"wheel too far down", {Wheel{0, -2401}}, "wheel turned too far at once"},
      {"wheel at i16 minimum", {Wheel{-32768, 0}}, "wheel turned too far at once"},
      {"known key", {Key{"ArrowLeft", false}}, std::nullopt},
      {"key by case", {Key{"keya", true}}, "unknown key keya"},
      {"long key name", {Key{long_code, true}}, "unknown key " + std::string(32, 'k')},
      {"first broken rule wins", {Move{1, 1}, Wheel{0, 3000}, Key{"x", true}}, "wheel turned too far at once"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(check_input_events(c.events), c.want);
  }
}

}  // namespace
}  // namespace lab::protocol
