#pragma once

// Where the teacher's keyboard and mouse reach the desktop. The records are
// Windows' INPUT records with their exact values (a Windows sink hands them
// to one SendInput call as they are); the X11 sink translates them to XTest
// calls. Records are built by portable code (student/remote_input.hpp).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <variant>

namespace lab::platform {

// The dwFlags of a mouse record (MOUSEEVENTF_*).
namespace mouse_flag {
inline constexpr std::uint32_t kMove = 0x0001;
inline constexpr std::uint32_t kLeftDown = 0x0002;
inline constexpr std::uint32_t kLeftUp = 0x0004;
inline constexpr std::uint32_t kRightDown = 0x0008;
inline constexpr std::uint32_t kRightUp = 0x0010;
inline constexpr std::uint32_t kMiddleDown = 0x0020;
inline constexpr std::uint32_t kMiddleUp = 0x0040;
inline constexpr std::uint32_t kWheel = 0x0800;
inline constexpr std::uint32_t kHorizontalWheel = 0x1000;
inline constexpr std::uint32_t kVirtualDesk = 0x4000;
inline constexpr std::uint32_t kAbsolute = 0x8000;
}  // namespace mouse_flag

// The dwFlags of a keyboard record (KEYEVENTF_*).
namespace key_flag {
inline constexpr std::uint32_t kExtended = 0x0001;
inline constexpr std::uint32_t kUp = 0x0002;
inline constexpr std::uint32_t kScanCode = 0x0008;
}  // namespace key_flag

// An absolute move spans 0 to 65,535 over the whole (virtual) desktop.
inline constexpr std::int32_t kAbsoluteSpan = 65535;
// One notch of a wheel.
inline constexpr std::int32_t kWheelNotch = 120;

// MOUSEINPUT: `data` is the wheel's mouseData (a DWORD holding the signed
// turn, sign-extended).
struct MouseRecord {
  std::int32_t dx = 0;
  std::int32_t dy = 0;
  std::uint32_t data = 0;
  std::uint32_t flags = 0;
  bool operator==(const MouseRecord&) const = default;
};

// KEYBDINPUT: keys go by scan code (`virtual_key` 0); `scan` is the low byte
// of the set-1 code, kExtended standing for its 0xE0 prefix.
struct KeyRecord {
  std::uint16_t virtual_key = 0;
  std::uint16_t scan = 0;
  std::uint32_t flags = 0;
  bool operator==(const KeyRecord&) const = default;
};

using InputRecord = std::variant<MouseRecord, KeyRecord>;

class InputSink {
 public:
  virtual ~InputSink() = default;
  // Injects the records, in order, at once; answers how many it took (0
  // when there is no desktop to take them, which the sink logs itself).
  // One thread at a time; a sink may keep its desktop connection for the
  // thread that uses it.
  virtual std::size_t send(std::span<const InputRecord> records) = 0;
};

// The desktop's sink: XTest on $DISPLAY here, SendInput on Windows.
std::shared_ptr<InputSink> system_input_sink();

}  // namespace lab::platform
