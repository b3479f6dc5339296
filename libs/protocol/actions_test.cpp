#include "protocol/actions.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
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

TEST(Actions, AuditDetails) {
  struct Case {
    Action action;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {action::Lock{}, std::nullopt},
      {action::Lock{.message = "Eyes front"}, "Eyes front"},
      {action::Message{"Pens down"}, "Pens down"},
      {action::OpenUrl{"https://example.com/"}, "https://example.com/"},
      {action::BlockSites{{"example.com", "", "example.org"}}, "example.com, , example.org"},
      {action::BlockSites{}, std::nullopt},
      {action::Update{R"({"name":"agent","version":"1.4.2"})", "s"}, "version 1.4.2"},
      {action::Update{R"({"version":142})", "s"}, std::nullopt},
      {action::Update{R"(["version","1"])", "s"}, std::nullopt},
      {action::Update{"not json", "s"}, std::nullopt},
      {action::Power{PowerOp::restart}, std::nullopt},
      {action::Internet{.on = false}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(action_name(c.action));
    EXPECT_EQ(action_detail(c.action), c.want);
  }
}

// The field writers put one member into an object another writer opened.
TEST(Actions, FieldWritersJoinAnOpenObject) {
  std::string command = R"({"type":"command","id":7)";
  write_action(command, action::Lock{});
  command += "}";
  EXPECT_EQ(command, R"({"type":"command","id":7,"action":{"kind":"lock","message":null,"blank":false}})");

  std::string first = "{";
  write_action(first, action::Power{PowerOp::log_out});
  EXPECT_EQ(first, R"({"action":{"kind":"power","op":"log_out"})");

  const std::vector<InputEvent> events = {input::Move{10, 20}, input::Wheel{0, -120},
                                          input::Button{MouseButton::middle, true}, input::Key{"Quote\"", false}};
  std::string message = R"({"type":"input")";
  write_input_events(message, events);
  EXPECT_EQ(message,
            R"({"type":"input","events":[{"kind":"move","x":10,"y":20},{"kind":"wheel","dx":0,"dy":-120},)"
            R"({"kind":"button","button":"middle","down":true},{"kind":"key","code":"Quote\"","down":false}])");

  std::string empty = "{";
  write_input_events(empty, {});
  EXPECT_EQ(empty, R"({"events":[])");

  std::string power = R"({"at":5)";
  write_power_op_field(power, PowerOp::shutdown);
  EXPECT_EQ(power, R"({"at":5,"op":"shutdown")");

  std::string present = R"({"type":"present")";
  write_mode_field(present, PresentMode::full_screen);
  EXPECT_EQ(present, R"({"type":"present","mode":"full_screen")");

  std::string mode;
  write_present_mode(mode, PresentMode::window);
  EXPECT_EQ(mode, R"("window")");
}

}  // namespace
}  // namespace lab::protocol
