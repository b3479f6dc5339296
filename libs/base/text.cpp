/*
 * Decodes, checks, trims, counts and writes UTF-8, and converts bytes to and from hexadecimal. The
 * UTF-8 readers here build on next_code_point: on success it moves pos past one character, on bad
 * input it returns none and leaves pos alone, so a caller that wants to go on must step over a
 * byte itself. Only to_lower uses ICU; the other functions work on the bytes directly.
 */
#include "base/text.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace lab::text {

std::optional<char32_t> next_code_point(std::string_view s, std::size_t& pos) noexcept {
  if (pos >= s.size()) return std::nullopt;
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(s[i]); };
  const std::uint8_t b0 = byte(pos);
  if (b0 < 0x80) {
    ++pos;
    return b0;
  }
  std::size_t length;
  char32_t c;
  // The smallest value that needs this length; anything below it is an overlong form. 0xC0 0x80
  // decodes to 0, below 0x80, and is refused.
  char32_t min;
  if ((b0 & 0xE0) == 0xC0) {
    length = 2, c = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    length = 3, c = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    length = 4, c = b0 & 0x07, min = 0x10000;
  } else {
    // A continuation byte (0x80 to 0xBF) or a byte from 0xF8 up cannot start a character.
    return std::nullopt;
  }
  if (pos + length > s.size()) return std::nullopt;
  for (std::size_t i = 1; i < length; ++i) {
    const std::uint8_t b = byte(pos + i);
    if ((b & 0xC0) != 0x80) return std::nullopt;
    c = (c << 6) | (b & 0x3F);
  }
  if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return std::nullopt;
  pos += length;
  return c;
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

bool equal_ascii_case(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    // U+00E9 becomes 0xC3 0xA9: its top bits, 3, go in the first byte and its low six bits, 0x29,
    // in the second.
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

bool is_valid_utf8(std::string_view s) noexcept {
  std::size_t pos = 0;
  while (pos < s.size()) {
    // Runs of ASCII, most of any text here, are stepped over a byte at a time.
    if (static_cast<std::uint8_t>(s[pos]) < 0x80) {
      ++pos;
    } else if (!next_code_point(s, pos)) {
      return false;
    }
  }
  return true;
}

bool is_white_space(char32_t c) noexcept {
  // White_Space has been these code points since Unicode 6.3; asking ICU
  // would page its property tables into every program for a trim.
  if (c <= 0x20) return c == 0x20 || (c >= 0x09 && c <= 0x0D);
  if (c < 0x85) return false;
  switch (c) {
    case 0x0085:
    case 0x00A0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000: return true;
    default: return c >= 0x2000 && c <= 0x200A;
  }
}

std::string_view trim_white_space(std::string_view s) {
  std::size_t begin = 0;
  while (begin < s.size()) {
    // Decodes from a copy of the position, so begin stays on the first character that is not white
    // space.
    std::size_t next = begin;
    const auto c = next_code_point(s, next);
    if (!c || !is_white_space(*c)) break;
    begin = next;
  }
  s = s.substr(begin);
  // Walk forward, remembering where the last run of non-space ended.
  std::size_t end = 0;
  std::size_t pos = 0;
  while (pos < s.size()) {
    const auto c = next_code_point(s, pos);
    if (!c) {
      // An invalid byte counts as text: moving end past it keeps it in the result.
      ++pos;
      end = pos;
      continue;
    }
    if (!is_white_space(*c)) end = pos;
  }
  // For "a b " end is 1 after the a, stays 1 over the space and is 3 after the b, so the inner
  // space stays and the last one goes.
  return s.substr(0, end);
}

std::string_view trim_ascii(std::string_view s) noexcept {
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

std::size_t char_count(std::string_view s) noexcept {
  std::size_t count = 0;
  std::size_t pos = 0;
  while (pos < s.size()) {
    if (!next_code_point(s, pos)) ++pos;
    ++count;
  }
  return count;
}

std::string_view first_chars(std::string_view s, std::size_t n) noexcept {
  std::size_t pos = 0;
  // Stops at the end of s, so a text with fewer than n characters comes back whole.
  for (std::size_t i = 0; i < n && pos < s.size(); ++i) {
    if (!next_code_point(s, pos)) ++pos;
  }
  return s.substr(0, pos);
}

std::string to_lower(std::string_view s) {
  auto u = icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<std::int32_t>(s.size())));
  // The root locale gives the same result whatever the machine's own locale is. The length can
  // change: the two bytes of U+0130 become three.
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

int hex_digit_value(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string hex_encode(std::span<const std::uint8_t> bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (std::uint8_t b : bytes) {
    out += kHexDigits[b >> 4];
    out += kHexDigits[b & 0xF];
  }
  return out;
}

std::optional<std::vector<std::uint8_t>> hex_decode(std::string_view hex) {
  // An even length keeps hex[i + 1] in range; empty input passes and gives an empty vector, not
  // none.
  if (hex.size() % 2 != 0) return std::nullopt;
  std::vector<std::uint8_t> out;
  out.reserve(hex.size() / 2);
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    const int hi = hex_digit_value(hex[i]);
    const int lo = hex_digit_value(hex[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    // "fF" gives 15 and 15, and 15 << 4 | 15 is 255.
    out.push_back(static_cast<std::uint8_t>(hi << 4 | lo));
  }
  return out;
}

std::string debug_quoted(std::string_view s) {
  std::string out = "\"";
  for (const char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        // Where char is signed, a byte from 0x80 up is negative; without the cast it would count
        // as below 0x20 and the bytes of UTF-8 text would be escaped.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
          out += "\\u{";
          // The high digit is left out when it is zero, so 0x1b is written as 1b and 0x01 as 1.
          if (static_cast<unsigned char>(c) >= 0x10) out.push_back(kHexDigits[static_cast<unsigned char>(c) >> 4]);
          out.push_back(kHexDigits[static_cast<unsigned char>(c) & 0xf]);
          out.push_back('}');
        } else {
          out.push_back(c);
        }
    }
  }
  out.push_back('"');
  return out;
}

}  // namespace lab::text
