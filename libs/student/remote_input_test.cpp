#include "student/remote_input.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "base/testing/log_lines.hpp"
#include "student/testing/recording_shell.hpp"

namespace lab::student {
namespace {

using platform::InputRecord;
using platform::KeyRecord;
using platform::MouseRecord;
using protocol::InputEvent;
using protocol::MouseButton;
using protocol::input::Button;
using protocol::input::Key;
using protocol::input::Move;
using protocol::input::Wheel;

constexpr std::uint32_t kAbsoluteMove = 0xC001;

class Injector : public ::testing::Test {
 protected:
  std::vector<std::vector<InputRecord>> sends() const { return sink_->sends(); }
  std::vector<lab::testing::LogLines::Line> input_lines() const {
    std::vector<lab::testing::LogLines::Line> found;
    for (auto& line : logs_.all()) {
      if (line.target == "pupilbay_lib::input::windows") found.push_back(line);
    }
    return found;
  }

  lab::testing::LogLines logs_;
  std::shared_ptr<testing::RecordingSink> sink_ = std::make_shared<testing::RecordingSink>();
  InjectedInput input_{sink_};
};

TEST(ScanCodeForKey, GivesThePcScanCodeOfEachKeyName) {
  struct Case {
    std::string_view code;
    std::optional<std::uint16_t> want;
  };
  constexpr Case kCases[] = {
      {"Escape", 0x01},
      {"Backspace", 0x0E},
      {"KeyQ", 0x10},
      {"Enter", 0x1C},
      {"ControlLeft", 0x1D},
      {"KeyA", 0x1E},
      {"Backquote", 0x29},
      {"ShiftLeft", 0x2A},
      {"Slash", 0x35},
      {"NumpadMultiply", 0x37},
      {"F10", 0x44},
      {"NumpadDecimal", 0x53},
      {"IntlBackslash", 0x56},
      {"F11", 0x57},
      {"F12", 0x58},
      {"NumpadEnter", 0xE01C},
      {"ControlRight", 0xE01D},
      {"PrintScreen", 0xE037},
      {"AltRight", 0xE038},
      {"ArrowLeft", 0xE04B},
      {"Delete", 0xE053},
      {"MetaLeft", 0xE05B},
      {"ContextMenu", 0xE05D},
      {"keya", std::nullopt},
      {"", std::nullopt},
      {"Fn", std::nullopt},
      {"ArrowLeft ", std::nullopt},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(scan_code_for_key(c.code), c.want);
  }
  // Every name of the key table has a code of its own.
  std::set<std::uint16_t> codes;
  for (const auto name : protocol::kKeyNames) {
    const auto code = scan_code_for_key(name);
    ASSERT_TRUE(code) << name;
    EXPECT_TRUE(*code <= 0x58 || (*code >= 0xE000 && *code <= 0xE0FF)) << name;
    codes.insert(*code);
  }
  EXPECT_EQ(codes.size(), protocol::kKeyNames.size());
}

TEST_F(Injector, EachBatchIsOneSendOfItsRecords) {
  struct Case {
    std::string name;
    std::vector<InputEvent> events;
    std::vector<InputRecord> want;
  };
  const Case kCases[] = {
      {"moves",
       {Move{.x = 0, .y = 0}, Move{.x = 5000, .y = 5000}, Move{.x = 10000, .y = 10000}, Move{.x = 1, .y = 9999}},
       {MouseRecord{.dx = 0, .dy = 0, .flags = kAbsoluteMove},
        MouseRecord{.dx = 32767, .dy = 32767, .flags = kAbsoluteMove},
        MouseRecord{.dx = 65535, .dy = 65535, .flags = kAbsoluteMove},
        MouseRecord{.dx = 6, .dy = 65528, .flags = kAbsoluteMove}}},
      {"buttons",
       {Button{.button = MouseButton::left, .down = true}, Button{.button = MouseButton::left, .down = false},
        Button{.button = MouseButton::middle, .down = true}, Button{.button = MouseButton::middle, .down = false},
        Button{.button = MouseButton::right, .down = true}, Button{.button = MouseButton::right, .down = false}},
       {MouseRecord{.flags = 0x0002}, MouseRecord{.flags = 0x0004}, MouseRecord{.flags = 0x0020},
        MouseRecord{.flags = 0x0040}, MouseRecord{.flags = 0x0008}, MouseRecord{.flags = 0x0010}}},
      {"one notch up", {Wheel{.dx = 0, .dy = 120}}, {MouseRecord{.data = 120, .flags = 0x0800}}},
      {"vertical before horizontal, signs kept",
       {Wheel{.dx = -2400, .dy = -120}},
       {MouseRecord{.data = 0xFFFFFF88, .flags = 0x0800}, MouseRecord{.data = 0xFFFFF6A0, .flags = 0x1000}}},
      {"to the right only", {Wheel{.dx = 2400, .dy = 0}}, {MouseRecord{.data = 2400, .flags = 0x1000}}},
      {"keys",
       {Key{.code = "ArrowLeft", .down = true}, Key{.code = "ArrowLeft", .down = false},
        Key{.code = "KeyA", .down = true}, Key{.code = "KeyA", .down = false}},
       {KeyRecord{.scan = 0x4B, .flags = 0x0009}, KeyRecord{.scan = 0x4B, .flags = 0x000B},
        KeyRecord{.scan = 0x1E, .flags = 0x0008}, KeyRecord{.scan = 0x1E, .flags = 0x000A}}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto before = sends().size();
    input_.inject(c.events, true);
    const auto after = sends();
    ASSERT_EQ(after.size(), before + 1);
    EXPECT_EQ(after.back(), c.want);
  }
  // A turn of nothing gives no record, and an empty list is not sent.
  const auto before = sends().size();
  input_.inject({Wheel{.dx = 0, .dy = 0}}, true);
  input_.inject({}, true);
  EXPECT_EQ(sends().size(), before);
  EXPECT_TRUE(input_lines().empty());
}

TEST_F(Injector, ARefusedBatchSendsNothingAndChangesNothing) {
  input_.inject({Key{.code = "ShiftLeft", .down = true}, Button{.button = MouseButton::right, .down = true}}, true);
  ASSERT_EQ(sends().size(), 1u);
  const HeldInput holding{.keys = {0x2A}, .buttons = {MouseButton::right}};
  ASSERT_EQ(input_.held(), holding);

  const std::vector<InputEvent> sixty_four(64, Move{.x = 1, .y = 1});
  const std::string forty(40, 'k');
  struct Case {
    std::string name;
    std::vector<InputEvent> events;
    std::optional<std::string> refusal;
  };
  const Case kCases[] = {
      {"64 events", sixty_four, std::nullopt},
      {"65 events", std::vector<InputEvent>(65, Move{.x = 1, .y = 1}), "too many input events at once"},
      {"x past the edge", {Move{.x = 10001, .y = 0}}, "pointer outside the screen"},
      {"y past the edge", {Move{.x = 0, .y = 10001}}, "pointer outside the screen"},
      {"dy 2401", {Wheel{.dx = 0, .dy = 2401}}, "wheel turned too far at once"},
      {"dy -2401", {Wheel{.dx = 0, .dy = -2401}}, "wheel turned too far at once"},
      {"dx -2400", {Wheel{.dx = -2400, .dy = 0}}, std::nullopt},
      {"lower-case name", {Key{.code = "keya", .down = true}}, "unknown key keya"},
      {"long name", {Key{.code = forty, .down = true}}, "unknown key " + forty.substr(0, 32)},
      {"third event broken",
       {Key{.code = "ShiftLeft", .down = false}, Button{.button = MouseButton::right, .down = false},
        Move{.x = 10001, .y = 5}, Key{.code = "KeyA", .down = true}},
       "pointer outside the screen"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto sent = sends().size();
    const auto warned = input_lines().size();
    input_.inject(c.events, true);
    EXPECT_EQ(sends().size(), sent + (c.refusal ? 0 : 1));
    const auto lines = input_lines();
    ASSERT_EQ(lines.size(), warned + (c.refusal ? 1 : 0));
    if (c.refusal) {
      EXPECT_EQ(lines.back().level, log::Level::warn);
      EXPECT_EQ(lines.back().message, "teacher's input refused: " + *c.refusal);
    }
    EXPECT_EQ(input_.held(), holding);
  }
}

TEST_F(Injector, WhileNotControlledNothingIsSentOrLogged) {
  for (const auto& events : {std::vector<InputEvent>{Key{.code = "ShiftLeft", .down = true}},
                             std::vector<InputEvent>{Key{.code = "keya", .down = true}}}) {
    input_.inject(events, false);
  }
  EXPECT_TRUE(sends().empty());
  EXPECT_FALSE(input_.held());
  EXPECT_TRUE(logs_.all().empty());
  input_.release_held();
  EXPECT_TRUE(sends().empty());
}

TEST_F(Injector, ControlEndingLetsGoOfKeysThenButtonsOnce) {
  struct Case {
    std::string name;
    std::vector<InputEvent> events;
    std::vector<InputRecord> ups;  // none: nothing sent, nothing logged
  };
  const Case kCases[] = {
      {"ShiftLeft", {Key{.code = "ShiftLeft", .down = true}}, {KeyRecord{.scan = 0x2A, .flags = 0x000A}}},
      {"keys, a repeated down and buttons",
       {Button{.button = MouseButton::right, .down = true}, Key{.code = "ArrowLeft", .down = true},
        Key{.code = "ShiftLeft", .down = true}, Key{.code = "ShiftLeft", .down = true},
        Button{.button = MouseButton::left, .down = true}, Button{.button = MouseButton::middle, .down = true},
        Button{.button = MouseButton::middle, .down = false}},
       {KeyRecord{.scan = 0x2A, .flags = 0x000A}, KeyRecord{.scan = 0x4B, .flags = 0x000B},
        MouseRecord{.flags = 0x0004}, MouseRecord{.flags = 0x0010}}},
      {"all let go already",
       {Key{.code = "KeyA", .down = true}, Key{.code = "KeyA", .down = false}, Move{.x = 3, .y = 4}},
       {}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    input_.inject(c.events, true);
    const auto sent = sends().size();
    const auto logged = input_lines().size();
    input_.release_held();
    EXPECT_FALSE(input_.held());
    const auto lines = input_lines();
    if (c.ups.empty()) {
      EXPECT_EQ(sends().size(), sent);
      EXPECT_EQ(lines.size(), logged);
      continue;
    }
    ASSERT_EQ(sends().size(), sent + 1);
    EXPECT_EQ(sends().back(), c.ups);
    ASSERT_EQ(lines.size(), logged + 1);
    EXPECT_EQ(lines.back().level, log::Level::info);
    EXPECT_EQ(lines.back().message, "let go of what the teacher held count=" + std::to_string(c.ups.size()));
    // A second end of control has nothing left to let go.
    input_.release_held();
    EXPECT_EQ(sends().size(), sent + 1);
  }
}

}  // namespace
}  // namespace lab::student
