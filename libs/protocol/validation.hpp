#pragma once

// Pure checks and text helpers shared by the hub's console and agent
// services and by the agent: device ids, the lab-name rule, the message
// limit, cleaning of texts that PCs report, hexadecimal, the protocol clock
// and the words of picture-frame errors. They hold no state and may be called
// from any thread. A "character" is a Unicode scalar value; a control
// character is one of U+0000..U+001F or U+007F..U+009F.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/error.hpp"
#include "protocol/agent.hpp"
#include "protocol/records.hpp"

namespace lab::protocol {

// True when `id` is 1 to 64 bytes of ASCII letters, digits, '-', '.' or '_'.
bool valid_device_id(std::string_view id) noexcept;

// The lab-name rule: the trimmed name when it is 1 to 60 characters without
// a control character, else invalid_input "Enter a lab name of up to 60 characters.".
[[nodiscard]] Result<std::string> check_name_length(std::string_view name);

inline constexpr std::size_t kMaxMessageChars = 500;

// invalid_input "text is longer than 500 characters" for more than 500 characters.
[[nodiscard]] Result<> check_message_length(std::string_view text);

// The first `count` characters of `text` (all of it when shorter); never
// cuts inside a character.
std::string_view truncate_chars(std::string_view text, std::size_t count) noexcept;

// A maker, model or serial text from a PC's firmware made fit to show:
// control characters removed, trimmed, cut to 64 characters. None when
// nothing is left, when it is a known placeholder ("To Be Filled By O.E.M.",
// "Default string", ...) or when it repeats one character ("0000000").
std::optional<std::string> clean_hardware_text(std::string_view text);

// Cleans a reported Hardware: none when both maker and model are missing;
// otherwise a missing maker or model becomes "" and the serial is cleaned
// the same way.
std::optional<Hardware> clean_hardware(const Hardware& hardware);

// A free text for the usage report: trimmed, control characters removed,
// cut to 60 characters, trimmed again.
std::string clean_report_text(std::string_view text);

inline constexpr std::size_t kMaxFileNameChars = 120;

// True for a file name a PC may save shared files under: not empty after
// trimming, at most 120 characters, no control character, none of
// / \ : * ? " < > |, not "." or "..", not ending in "." or a space, and
// not a reserved device name of Windows (CON, PRN, AUX, NUL, COM1-COM9,
// LPT1-LPT9 in any letter case) alone or before an extension. The hub
// checks a console's upload with it and the agent the hub's offer.
bool allowed_file_name(std::string_view name);

// Lower-case hexadecimal, two digits per byte.
std::string hex_encode(std::span<const std::uint8_t> bytes);

inline constexpr std::size_t kMaxHexChars = 8192;

// Bytes from hexadecimal (either case); none for an odd length, more than
// 8192 characters or a character that is not a hex digit.
std::optional<std::vector<std::uint8_t>> hex_decode(std::string_view hex);

// Milliseconds since the Unix epoch of a system-clock time; 0 for a time
// before 1970.
std::uint64_t unix_ms(std::chrono::system_clock::time_point at) noexcept;

// The protocol's clock: unix_ms of now. Logic that must be testable takes a
// lab::Clock instead.
std::uint64_t now_ms() noexcept;

// The view of a PC that has just introduced itself: id, host name, os,
// agent version and hardware (as given; cleaning is the caller's) from
// `info`, `last_seen` as given, presence online, and nothing reported yet
// (no name, user, program, hand, power action or controller; every flag
// false, load and memory 0, no blocked sites). The MAC address is not part
// of the view. A caller building the view of a PC that is not connected sets
// its presence and name afterwards.
DeviceView new_device_record(const DeviceInfo& info, std::uint64_t last_seen);

// The error text of a slide whose picture is not a JPEG.
std::string slide_error();

// Why a PC's thumbnail frame or a picture frame for consoles was refused;
// frame_error_text words it.
namespace frame_error {
struct TooShort {};
struct NotThumbnail {};
struct Version {
  std::uint8_t version = 0;
};
struct Format {
  std::uint8_t format = 0;
};
struct Size {
  std::uint16_t width = 0;
  std::uint16_t height = 0;
};
struct TooLarge {
  std::uint64_t bytes = 0;
};
struct Empty {};
struct MagicMismatch {};
struct BadDeviceId {};
}  // namespace frame_error

using PictureFrameError = std::variant<frame_error::TooShort, frame_error::NotThumbnail, frame_error::Version,
                                       frame_error::Format, frame_error::Size, frame_error::TooLarge,
                                       frame_error::Empty, frame_error::MagicMismatch, frame_error::BadDeviceId>;

inline constexpr std::uint64_t kMaxPictureBytes = 262'144;

// "frame too short", "thumbnail version 2 not supported", "picture size 0×10
// not allowed", "picture of 300000 bytes is larger than 262144", ...
std::string frame_error_text(const PictureFrameError& error);

}  // namespace lab::protocol
