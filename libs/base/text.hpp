#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Text helpers shared by every program. A "character" is a Unicode scalar
// value; texts are UTF-8.
namespace lab::text {

// True when `s` is well-formed UTF-8 (no overlong forms, no surrogates).
bool is_valid_utf8(std::string_view s) noexcept;

// True for the 25 code points with the Unicode White_Space property.
bool is_white_space(char32_t c) noexcept;

// Trims characters with the Unicode White_Space property from both ends
// (U+0085, U+00A0, U+2007 and U+202F included). Invalid UTF-8 is not white space.
std::string_view trim_white_space(std::string_view s);

// Trims ASCII space, tab, CR and LF from both ends.
std::string_view trim_ascii(std::string_view s) noexcept;

// The number of characters (code points) in valid UTF-8; invalid bytes count
// one each.
std::size_t char_count(std::string_view s) noexcept;

// The first `n` characters of `s`, cut at a character boundary.
std::string_view first_chars(std::string_view s, std::size_t n) noexcept;

// Full Unicode lower-casing with the root locale ("İ" → "i̇", final "Σ" → "ς").
std::string to_lower(std::string_view s);

// The letters A to Z lower-cased; every other byte as it is (protocol names,
// DNS labels, header names and URL schemes compare this way).
constexpr char ascii_lower(char c) noexcept {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}
std::string ascii_lower(std::string_view s);
// True when `a` and `b` are the same but for the case of the letters A to Z.
bool equal_ascii_case(std::string_view a, std::string_view b) noexcept;

// Decodes one code point at `pos` and advances it; none for invalid UTF-8.
std::optional<char32_t> next_code_point(std::string_view s, std::size_t& pos) noexcept;

// Appends the UTF-8 form of a scalar value.
void append_utf8(std::string& out, char32_t c);

// `s` in double quotes, as the debug forms of errors and messages show a
// carried text: quotes and backslashes escaped, \n \r \t \0 by name and
// other control characters as \u{hex}; every other byte as it is.
std::string debug_quoted(std::string_view s);

// The lower-case hexadecimal digits, by value.
inline constexpr std::string_view kHexDigits = "0123456789abcdef";
// The value of one hexadecimal digit of either case; -1 for another character.
int hex_digit_value(char c) noexcept;

// Lower-case hexadecimal.
std::string hex_encode(std::span<const std::uint8_t> bytes);
// Accepts upper and lower case; none for an odd length or another character.
std::optional<std::vector<std::uint8_t>> hex_decode(std::string_view hex);

}  // namespace lab::text
