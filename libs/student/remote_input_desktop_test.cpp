// The injector with the desktop's own sink, on an Xvfb display of 1920 ×
// 1080, read back by a probe of the test's.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <map>
#include <string>

#include "base/testing/eventually.hpp"
#include "base/testing/log_lines.hpp"
#include "platform/desktop.hpp"
#include "platform/testing/x11_probe.hpp"
#include "platform/testing/xvfb.hpp"
#include "student/remote_input.hpp"

namespace lab::student {
namespace {

using platform::testing::XProbe;
using platform::testing::Xvfb;
using protocol::InputEvent;
using protocol::MouseButton;
using protocol::input::Button;
using protocol::input::Key;
using protocol::input::Move;
using protocol::input::Wheel;
using namespace std::chrono_literals;

// The first keysym of each key of the key table in the server's keymap (a
// US layout): what a student's program sees when the teacher presses it.
const std::map<std::string_view, std::string_view> kKeysyms = {
    {"Escape", "Escape"},
    {"Digit1", "1"},
    {"Digit2", "2"},
    {"Digit3", "3"},
    {"Digit4", "4"},
    {"Digit5", "5"},
    {"Digit6", "6"},
    {"Digit7", "7"},
    {"Digit8", "8"},
    {"Digit9", "9"},
    {"Digit0", "0"},
    {"Minus", "minus"},
    {"Equal", "equal"},
    {"Backspace", "BackSpace"},
    {"Tab", "Tab"},
    {"KeyQ", "q"},
    {"KeyW", "w"},
    {"KeyE", "e"},
    {"KeyR", "r"},
    {"KeyT", "t"},
    {"KeyY", "y"},
    {"KeyU", "u"},
    {"KeyI", "i"},
    {"KeyO", "o"},
    {"KeyP", "p"},
    {"BracketLeft", "bracketleft"},
    {"BracketRight", "bracketright"},
    {"Enter", "Return"},
    {"ControlLeft", "Control_L"},
    {"KeyA", "a"},
    {"KeyS", "s"},
    {"KeyD", "d"},
    {"KeyF", "f"},
    {"KeyG", "g"},
    {"KeyH", "h"},
    {"KeyJ", "j"},
    {"KeyK", "k"},
    {"KeyL", "l"},
    {"Semicolon", "semicolon"},
    {"Quote", "apostrophe"},
    {"Backquote", "grave"},
    {"ShiftLeft", "Shift_L"},
    {"Backslash", "backslash"},
    {"KeyZ", "z"},
    {"KeyX", "x"},
    {"KeyC", "c"},
    {"KeyV", "v"},
    {"KeyB", "b"},
    {"KeyN", "n"},
    {"KeyM", "m"},
    {"Comma", "comma"},
    {"Period", "period"},
    {"Slash", "slash"},
    {"ShiftRight", "Shift_R"},
    {"NumpadMultiply", "KP_Multiply"},
    {"AltLeft", "Alt_L"},
    {"Space", "space"},
    {"CapsLock", "Caps_Lock"},
    {"F1", "F1"},
    {"F2", "F2"},
    {"F3", "F3"},
    {"F4", "F4"},
    {"F5", "F5"},
    {"F6", "F6"},
    {"F7", "F7"},
    {"F8", "F8"},
    {"F9", "F9"},
    {"F10", "F10"},
    {"NumLock", "Num_Lock"},
    {"ScrollLock", "Scroll_Lock"},
    {"Numpad7", "KP_Home"},
    {"Numpad8", "KP_Up"},
    {"Numpad9", "KP_Prior"},
    {"NumpadSubtract", "KP_Subtract"},
    {"Numpad4", "KP_Left"},
    {"Numpad5", "KP_Begin"},
    {"Numpad6", "KP_Right"},
    {"NumpadAdd", "KP_Add"},
    {"Numpad1", "KP_End"},
    {"Numpad2", "KP_Down"},
    {"Numpad3", "KP_Next"},
    {"Numpad0", "KP_Insert"},
    {"NumpadDecimal", "KP_Delete"},
    {"IntlBackslash", "less"},
    {"F11", "F11"},
    {"F12", "F12"},
    {"NumpadEnter", "KP_Enter"},
    {"ControlRight", "Control_R"},
    {"NumpadDivide", "KP_Divide"},
    {"PrintScreen", "Print"},
    {"AltRight", "Alt_R"},
    {"Home", "Home"},
    {"ArrowUp", "Up"},
    {"PageUp", "Prior"},
    {"ArrowLeft", "Left"},
    {"ArrowRight", "Right"},
    {"End", "End"},
    {"ArrowDown", "Down"},
    {"PageDown", "Next"},
    {"Insert", "Insert"},
    {"Delete", "Delete"},
    {"MetaLeft", "Super_L"},
    {"MetaRight", "Super_R"},
    {"ContextMenu", "Menu"},
};

class DesktopInput : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (Xvfb::unavailable()) return;
    platform::prepare_desktop();
    auto started = Xvfb::start();
    if (!started) return;
    xvfb_ = new Xvfb(std::move(*started));
    ::setenv("DISPLAY", xvfb_->display().c_str(), 1);
  }
  static void TearDownTestSuite() {
    delete xvfb_;
    xvfb_ = nullptr;
    ::unsetenv("DISPLAY");
  }
  void SetUp() override {
    if (auto why = Xvfb::unavailable()) GTEST_SKIP() << *why;
    ASSERT_NE(xvfb_, nullptr) << "Xvfb did not start";
    auto probe = XProbe::open(xvfb_->display());
    ASSERT_TRUE(probe) << probe.error().describe();
    probe_.emplace(std::move(*probe));
  }
  void TearDown() override {
    // Nothing stays down for the next test.
    input_.release_held();
  }

  void inject(std::vector<InputEvent> events) { input_.inject(std::move(events), true); }
  // Waits until the probe sees what it looks for.
  template <class Look, class Want>
  bool shows(Look look, const Want& want) const {
    return lab::testing::eventually([&] { return look() == want; }, 5s);
  }

  static Xvfb* xvfb_;
  lab::testing::LogLines logs_;
  std::optional<XProbe> probe_;
  InjectedInput input_{platform::system_input_sink()};
};

Xvfb* DesktopInput::xvfb_ = nullptr;

TEST_F(DesktopInput, AMoveLandsOnTheScaledPixel) {
  struct Case {
    std::uint16_t x, y;
    int want_x, want_y;
  };
  constexpr Case kCases[] = {{5000, 5000, 959, 539}, {10000, 10000, 1919, 1079}, {0, 0, 0, 0}, {2500, 7500, 480, 809}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::to_string(c.x) + ", " + std::to_string(c.y));
    inject({Move{.x = c.x, .y = c.y}});
    EXPECT_TRUE(
        shows([&] { return std::pair(probe_->pointer().x, probe_->pointer().y); }, std::pair(c.want_x, c.want_y)));
  }
}

TEST_F(DesktopInput, ButtonsShowInThePointersMaskUntilLetGo) {
  const std::pair<MouseButton, unsigned> kButtons[] = {
      {MouseButton::left, 1}, {MouseButton::middle, 2}, {MouseButton::right, 3}};
  const auto buttons = [&] { return probe_->pointer().buttons; };
  for (const auto& [button, number] : kButtons) {
    SCOPED_TRACE(number);
    inject({Button{.button = button, .down = true}});
    EXPECT_TRUE(shows(buttons, std::set<unsigned>{number}));
    inject({Button{.button = button, .down = false}});
    EXPECT_TRUE(shows(buttons, std::set<unsigned>{}));
  }
}

TEST_F(DesktopInput, TheWheelClicksAtTheWindowUnderThePointer) {
  probe_->catch_buttons();
  inject({Move{.x = 5000, .y = 5000}, Wheel{.dx = 0, .dy = 120}});
  EXPECT_EQ(probe_->caught_buttons(1, 5s), std::vector<unsigned>{4});
  inject({Wheel{.dx = -240, .dy = 0}});
  EXPECT_EQ(probe_->caught_buttons(3, 5s), (std::vector<unsigned>{4, 6, 6}));
  // Half a notch each way: nothing, then the carried halves make one.
  inject({Wheel{.dx = 0, .dy = -60}});
  inject({Wheel{.dx = 0, .dy = -60}});
  EXPECT_EQ(probe_->caught_buttons(4, 5s), (std::vector<unsigned>{4, 6, 6, 5}));
}

TEST_F(DesktopInput, EachKeyGoesDownAtItsKeycodeAndUpAgain) {
  const auto keys = [&] { return probe_->keys_down(); };
  ASSERT_TRUE(shows(keys, std::set<unsigned>{}));
  std::set<unsigned> keycodes;
  for (const auto name : protocol::kKeyNames) {
    SCOPED_TRACE(name);
    inject({Key{.code = std::string(name), .down = true}});
    ASSERT_TRUE(lab::testing::eventually([&] { return keys().size() == 1; }, 5s));
    const unsigned keycode = *keys().begin();
    keycodes.insert(keycode);
    EXPECT_EQ(probe_->keysym(keycode), kKeysyms.at(name));
    inject({Key{.code = std::string(name), .down = false}});
    ASSERT_TRUE(shows(keys, std::set<unsigned>{}));
  }
  EXPECT_EQ(keycodes.size(), protocol::kKeyNames.size());
}

TEST_F(DesktopInput, ShiftLeftIsLetGoWhenControlEnds) {
  inject({Key{.code = "ShiftLeft", .down = true}});
  const auto keys = [&] { return probe_->keys_down(); };
  ASSERT_TRUE(lab::testing::eventually([&] { return keys().size() == 1; }, 5s));
  EXPECT_EQ(probe_->keysym(*keys().begin()), "Shift_L");
  input_.release_held();
  EXPECT_TRUE(shows(keys, std::set<unsigned>{}));
  const auto lines = logs_.starting(log::Level::info, "let go of what the teacher held");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].message, "let go of what the teacher held count=1");
  EXPECT_EQ(lines[0].target, "pupilbay_lib::input::windows");
}

}  // namespace
}  // namespace lab::student
