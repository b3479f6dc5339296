#include "student/remote_input.hpp"

#include <algorithm>
#include <array>
#include <utility>
#include <variant>

#include "base/log.hpp"
#include "base/overload.hpp"

namespace lab::student {
namespace {

const log::Logger kLog{"pupilbay_lib::input::windows"};

namespace mouse_flag = platform::mouse_flag;
namespace key_flag = platform::key_flag;
using platform::InputRecord;
using platform::KeyRecord;
using platform::MouseRecord;
using protocol::MouseButton;

// The scan codes of protocol::kKeyNames, position by position.
// clang-format off
constexpr std::array<std::uint16_t, protocol::kKeyNames.size()> kScanCodes = {
    0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B,  // Escape, Digit1 .. Digit0
    0x0C, 0x0D, 0x0E, 0x0F,                                            // Minus, Equal, Backspace, Tab
    0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19,        // KeyQ .. KeyP
    0x1A, 0x1B, 0x1C, 0x1D,                                            // BracketLeft .. ControlLeft
    0x1E, 0x1F, 0x20, 0x21, 0x22, 0x23, 0x24, 0x25, 0x26,              // KeyA .. KeyL
    0x27, 0x28, 0x29, 0x2A, 0x2B,                                      // Semicolon .. Backslash
    0x2C, 0x2D, 0x2E, 0x2F, 0x30, 0x31, 0x32,                          // KeyZ .. KeyM
    0x33, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3A,                    // Comma .. CapsLock
    0x3B, 0x3C, 0x3D, 0x3E, 0x3F, 0x40, 0x41, 0x42, 0x43, 0x44,        // F1 .. F10
    0x45, 0x46,                                                        // NumLock, ScrollLock
    0x47, 0x48, 0x49, 0x4A, 0x4B, 0x4C, 0x4D, 0x4E,                    // Numpad7 .. NumpadAdd
    0x4F, 0x50, 0x51, 0x52, 0x53,                                      // Numpad1 .. NumpadDecimal
    0x56, 0x57, 0x58,                                                  // IntlBackslash, F11, F12
    0xE01C, 0xE01D, 0xE035, 0xE037, 0xE038,                            // NumpadEnter .. AltRight
    0xE047, 0xE048, 0xE049, 0xE04B, 0xE04D, 0xE04F, 0xE050, 0xE051,    // Home .. PageDown
    0xE052, 0xE053, 0xE05B, 0xE05C, 0xE05D,                            // Insert .. ContextMenu
};
// clang-format on
static_assert(std::ranges::all_of(kScanCodes, [](std::uint16_t scan) { return scan != 0; }),
              "a scan code for every key name");

constexpr std::uint16_t kExtendedPrefix = 0xE000;

KeyRecord key_record(std::uint16_t scan, bool down) {
  std::uint32_t flags = key_flag::kScanCode;
  if (!down) flags |= key_flag::kUp;
  if (scan >= kExtendedPrefix) flags |= key_flag::kExtended;
  return KeyRecord{.virtual_key = 0, .scan = static_cast<std::uint16_t>(scan & 0xFF), .flags = flags};
}

std::uint32_t button_flag(MouseButton button, bool down) {
  switch (button) {
    case MouseButton::left: return down ? mouse_flag::kLeftDown : mouse_flag::kLeftUp;
    case MouseButton::middle: return down ? mouse_flag::kMiddleDown : mouse_flag::kMiddleUp;
    case MouseButton::right: return down ? mouse_flag::kRightDown : mouse_flag::kRightUp;
  }
  return 0;
}

std::int32_t absolute(std::uint16_t position) {
  const auto clamped = std::min<std::int64_t>(position, protocol::kMaxPointer);
  return static_cast<std::int32_t>(clamped * platform::kAbsoluteSpan / protocol::kMaxPointer);
}

// mouseData holds the signed turn as a DWORD.
std::uint32_t wheel_data(std::int16_t turn) {
  return static_cast<std::uint32_t>(static_cast<std::int32_t>(turn));
}

}  // namespace

std::optional<std::uint16_t> scan_code_for_key(std::string_view code) noexcept {
  const auto index = protocol::key_index(code);
  if (!index) return std::nullopt;
  return kScanCodes[*index];
}

std::vector<InputRecord> input_records(std::span<const protocol::InputEvent> events, HeldInput& held) {
  std::vector<InputRecord> records;
  records.reserve(events.size());
  for (const auto& event : events) {
    std::visit(
        overload{
            [&](const protocol::input::Move& move) {
              records.emplace_back(
                  MouseRecord{.dx = absolute(move.x),
                              .dy = absolute(move.y),
                              .flags = mouse_flag::kMove | mouse_flag::kAbsolute | mouse_flag::kVirtualDesk});
            },
            [&](const protocol::input::Button& button) {
              records.emplace_back(MouseRecord{.flags = button_flag(button.button, button.down)});
              if (button.down) {
                held.buttons.insert(button.button);
              } else {
                held.buttons.erase(button.button);
              }
            },
            [&](const protocol::input::Wheel& wheel) {
              if (wheel.dy != 0) {
                records.emplace_back(MouseRecord{.data = wheel_data(wheel.dy), .flags = mouse_flag::kWheel});
              }
              if (wheel.dx != 0) {
                records.emplace_back(MouseRecord{.data = wheel_data(wheel.dx), .flags = mouse_flag::kHorizontalWheel});
              }
            },
            [&](const protocol::input::Key& key) {
              // Only checked batches come here: every name is known.
              const auto scan = scan_code_for_key(key.code);
              if (!scan) return;
              records.emplace_back(key_record(*scan, key.down));
              if (key.down) {
                held.keys.insert(*scan);
              } else {
                held.keys.erase(*scan);
              }
            },
        },
        event);
  }
  return records;
}

std::vector<InputRecord> release_records(const HeldInput& held) {
  std::vector<InputRecord> records;
  records.reserve(held.keys.size() + held.buttons.size());
  for (const auto scan : held.keys) records.emplace_back(key_record(scan, false));
  for (const auto button : held.buttons) records.emplace_back(MouseRecord{.flags = button_flag(button, false)});
  return records;
}

void InjectedInput::inject(std::vector<protocol::InputEvent> events, bool controlled) {
  if (!controlled) return;
  if (auto refusal = protocol::check_input_events(events)) {
    kLog.warn("teacher's input refused: {}", *refusal);
    return;
  }
  auto held = held_.lock();
  if (!*held) held->emplace();
  const auto records = input_records(events, **held);
  if (!records.empty()) sink_->send(records);
}

void InjectedInput::release_held() {
  std::optional<HeldInput> taken;
  {
    auto held = held_.lock();
    taken = std::exchange(*held, std::nullopt);
  }
  if (!taken) return;
  const auto records = release_records(*taken);
  if (records.empty()) return;
  kLog.info("let go of what the teacher held count={}", records.size());
  sink_->send(records);
}

std::optional<HeldInput> InjectedInput::held() const {
  auto held = held_.lock();
  return *held;
}

}  // namespace lab::student
