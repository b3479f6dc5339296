#include "platform/internal/tool_text.hpp"

#include <cstddef>
#include <cstdint>

#include "base/text.hpp"

namespace lab::platform::detail {
namespace {

// How many bytes of `s` at `pos` belong to one ill-formed sequence: the lead
// byte and then every continuation byte that still fits the form the lead
// byte started, so "E2 82 41" loses "E2 82" and keeps "A".
std::size_t bad_sequence_length(std::string_view s, std::size_t pos) {
  const auto lead = static_cast<std::uint8_t>(s[pos]);
  std::size_t total = 0;
  std::uint8_t second_low = 0x80;
  std::uint8_t second_high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    total = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    total = 3;
    if (lead == 0xE0) second_low = 0xA0;
    if (lead == 0xED) second_high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    total = 4;
    if (lead == 0xF0) second_low = 0x90;
    if (lead == 0xF4) second_high = 0x8F;
  } else {
    return 1;
  }
  std::size_t length = 1;
  while (length < total && pos + length < s.size()) {
    const auto next = static_cast<std::uint8_t>(s[pos + length]);
    const std::uint8_t low = length == 1 ? second_low : 0x80;
    const std::uint8_t high = length == 1 ? second_high : 0xBF;
    if (next < low || next > high) break;
    ++length;
  }
  return length;
}

}  // namespace

std::string tool_output_text(std::string_view raw) {
  std::string text;
  text.reserve(raw.size());
  std::size_t pos = 0;
  while (pos < raw.size()) {
    std::size_t next = pos;
    if (text::next_code_point(raw, next)) {
      text.append(raw.substr(pos, next - pos));
      pos = next;
    } else {
      text::append_utf8(text, U'\uFFFD');
      pos += bad_sequence_length(raw, pos);
    }
  }
  return std::string(text::trim_white_space(text));
}

}  // namespace lab::platform::detail
