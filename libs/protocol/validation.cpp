/*
 * Implements the shared text rules, which either refuse a text or return a cleaned copy. Length
 * limits mostly count decoded characters, and control characters are found by decoding code
 * points, since a raw byte can look like a control when it is part of a longer character. The
 * cleaning functions depend on the order of their steps: removing, trimming and cutting each
 * change what the next one sees. The rest converts hexadecimal and times, fills a fresh device
 * view and words frame errors.
 */
#include "protocol/validation.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "base/text.hpp"
#include "protocol/records.hpp"

namespace lab::protocol {
namespace {

// This limit counts bytes, the three below count characters: sixty two-byte letters fit a lab name
// although they take 120 bytes.
constexpr std::size_t kMaxDeviceIdBytes = 64;
constexpr std::size_t kMaxLabNameChars = 60;
constexpr std::size_t kMaxHardwareChars = 64;
constexpr std::size_t kMaxReportChars = 60;

// Firmware fills unset fields with these; they are compared with the
// lower-cased text as a whole.
constexpr std::array<std::string_view, 23> kHardwarePlaceholders = {
    "to be filled by o.e.m.",
    "to be filled by oem",
    "default string",
    "system manufacturer",
    "system product name",
    "system serial number",
    "system version",
    "chassis manufacturer",
    "chassis serial number",
    "base board serial number",
    "not specified",
    "not applicable",
    "not available",
    "none",
    "n/a",
    "na",
    "oem",
    "o.e.m.",
    "unknown",
    "invalid",
    "123456789",
    "0123456789",
    "1234567890",
};

// Takes a decoded code point, not a byte. U+00C9 is stored as C3 89, and its second byte taken
// alone would fall in the upper range.
bool is_control(char32_t c) noexcept {
  return c <= 0x1F || (c >= 0x7F && c <= 0x9F);
}

// Invalid bytes are kept as they are: they are not control characters.
std::string without_controls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t start = pos;
    const auto c = text::next_code_point(text, pos);
    if (!c) {
      // The loop steps over the bad byte itself; without that it could stay at the same position
      // for ever.
      out += text[pos++];
      continue;
    }
    // Copies the original bytes of the character, from where it began to where decoding stopped,
    // so nothing has to be encoded again.
    if (!is_control(*c)) out.append(text.substr(start, pos - start));
  }
  return out;
}

// CON, PRN, AUX, NUL, COM1 to COM9 and LPT1 to LPT9 name devices on
// Windows, with or without an extension.
bool reserved_device_name(std::string_view name) {
  // Cuts at the first dot, so "con.tar.gz" gives "con". Without a dot, find returns npos and the
  // whole name is the stem.
  const std::string_view stem = name.substr(0, name.find('.'));
  constexpr std::array<std::string_view, 4> kDevices = {"con", "prn", "aux", "nul"};
  for (const auto device : kDevices) {
    if (text::equal_ascii_case(stem, device)) return true;
  }
  // The length is tested first so that stem[3] exists. "com10" has five characters and "com0" ends
  // in 0, so neither is reserved.
  if (stem.size() != 4 || stem[3] < '1' || stem[3] > '9') return false;
  return text::equal_ascii_case(stem.substr(0, 3), "com") || text::equal_ascii_case(stem.substr(0, 3), "lpt");
}

bool has_control(std::string_view text) noexcept {
  std::size_t pos = 0;
  while (pos < text.size()) {
    const auto c = text::next_code_point(text, pos);
    if (!c) {
      // Bytes that do not decode are skipped and do not count as control characters.
      ++pos;
      continue;
    }
    if (is_control(*c)) return true;
  }
  return false;
}

// Compares each later character with the first. Text of a single character gives true because the
// loop does not run, which is why the caller exempts one-byte texts; a lone two-byte letter is
// still dropped there.
bool one_repeated_character(std::string_view text) {
  std::size_t pos = 0;
  const auto first = text::next_code_point(text, pos);
  if (!first) return false;
  while (pos < text.size()) {
    const auto c = text::next_code_point(text, pos);
    if (!c || *c != *first) return false;
  }
  return true;
}

}  // namespace

bool valid_device_id(std::string_view id) noexcept {
  if (id.empty() || id.size() > kMaxDeviceIdBytes) return false;
  // The ranges are spelled out to stay independent of the locale. Any byte of a non-ASCII
  // character fails them.
  return std::ranges::all_of(id, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_';
  });
}

Result<std::string> check_name_length(std::string_view name) {
  // Trimming comes before counting, so 60 characters with spaces around them are accepted.
  const std::string_view trimmed = text::trim_white_space(name);
  const std::size_t length = text::char_count(trimmed);
  if (length == 0 || length > kMaxLabNameChars || has_control(trimmed)) {
    return fail(Errc::invalid_input, "Enter a lab name of up to 60 characters.");
  }
  return std::string(trimmed);
}

Result<> check_message_length(std::string_view text) {
  // Only the upper limit is checked; an empty text passes.
  if (text::char_count(text) > kMaxMessageChars) {
    return fail(Errc::invalid_input, fmt::format("text is longer than {} characters", kMaxMessageChars));
  }
  return {};
}

bool allowed_file_name(std::string_view name) {
  if (text::trim_white_space(name).empty()) return false;
  if (text::char_count(name) > kMaxFileNameChars) return false;
  if (name == "." || name == "..") return false;
  if (name.find_first_of("/\\:*?\"<>|") != std::string_view::npos) return false;
  // back() needs a non-empty name, which the first check has already ensured.
  if (name.back() == '.' || name.back() == ' ') return false;
  std::size_t at = 0;
  while (at < name.size()) {
    const auto c = text::next_code_point(name, at);
    // Stricter than has_control: a byte that does not decode refuses the name. The early return
    // also means the loop need not step over it.
    if (!c || is_control(*c)) return false;
  }
  return !reserved_device_name(name);
}

std::string_view truncate_chars(std::string_view text, std::size_t count) noexcept {
  return text::first_chars(text, count);
}

std::optional<std::string> clean_hardware_text(std::string_view text) {
  // Controls go first, so that spaces hidden behind one at either end are still trimmed. `kept`
  // below is a view into this string, which must therefore live until the return.
  const std::string cleaned = without_controls(text);
  const std::string_view kept = text::first_chars(text::trim_white_space(cleaned), kMaxHardwareChars);
  // Only the comparisons use the lower-case copy; the returned text keeps its letter case.
  const std::string lower = text::to_lower(kept);
  if (lower.empty()) return std::nullopt;
  if (std::ranges::find(kHardwarePlaceholders, lower) != kHardwarePlaceholders.end()) return std::nullopt;
  // A single ASCII character ("7") is a real value; "0000000" is not.
  if (lower.size() != 1 && one_repeated_character(lower)) return std::nullopt;
  return std::string(kept);
}

std::optional<Hardware> clean_hardware(const Hardware& hardware) {
  auto maker = clean_hardware_text(hardware.maker);
  auto model = clean_hardware_text(hardware.model);
  // A serial does not save the record: with neither maker nor model it is dropped, however good it
  // is.
  if (!maker && !model) return std::nullopt;
  Hardware out;
  out.maker = std::move(maker).value_or("");
  out.model = std::move(model).value_or("");
  // A serial that was given can still end up as none, for example "0000".
  if (hardware.serial) out.serial = clean_hardware_text(*hardware.serial);
  return out;
}

std::string clean_report_text(std::string_view text) {
  const std::string cleaned = without_controls(text::trim_white_space(text));
  // The cut can leave a space at the end: 59 letters, two spaces and a word are cut to 59 letters
  // and one space, and this second trim removes it.
  return std::string(text::trim_white_space(text::first_chars(cleaned, kMaxReportChars)));
}

std::string hex_encode(std::span<const std::uint8_t> bytes) {
  return text::hex_encode(bytes);
}

std::optional<std::vector<std::uint8_t>> hex_decode(std::string_view hex) {
  // Tested before decoding, which bounds the result at 4096 bytes.
  if (hex.size() > kMaxHexChars) return std::nullopt;
  return text::hex_decode(hex);
}

std::uint64_t unix_ms(std::chrono::system_clock::time_point at) noexcept {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count();
  // A negative count cast to unsigned would become a huge time far in the future, so it is raised
  // to 0.
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

std::uint64_t now_ms() noexcept {
  return unix_ms(std::chrono::system_clock::now());
}

DeviceView new_device_record(const DeviceInfo& info, std::uint64_t last_seen) {
  DeviceView view;
  view.id = info.id;
  view.hostname = info.hostname;
  view.os = info.os;
  view.agent_version = info.agent_version;
  view.hardware = info.hardware;
  view.last_seen = last_seen;
  view.presence = Presence::online;
  return view;
}

std::string slide_error() {
  return "slide is not a JPEG";
}

std::string frame_error_text(const PictureFrameError& error) {
  // One overload for each alternative of the variant. std::visit needs them all, so a new error
  // type without its words here does not compile.
  struct Words {
    std::string operator()(frame_error::TooShort) const { return "frame too short"; }
    std::string operator()(frame_error::NotThumbnail) const { return "not a thumbnail frame"; }
    std::string operator()(frame_error::Version e) const {
      return fmt::format("thumbnail version {} not supported", e.version);
    }
    std::string operator()(frame_error::Format e) const {
      return fmt::format("image format {} not supported", e.format);
    }
    std::string operator()(frame_error::Size e) const {
      return fmt::format("picture size {}\u00d7{} not allowed", e.width, e.height);
    }
    std::string operator()(frame_error::TooLarge e) const {
      return fmt::format("picture of {} bytes is larger than {}", e.bytes, kMaxPictureBytes);
    }
    std::string operator()(frame_error::Empty) const { return "picture is empty"; }
    std::string operator()(frame_error::MagicMismatch) const { return "picture bytes do not match their format"; }
    std::string operator()(frame_error::BadDeviceId) const { return "device id not valid"; }
  };
  return std::visit(Words{}, error);
}

}  // namespace lab::protocol
