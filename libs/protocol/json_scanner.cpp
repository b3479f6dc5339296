// The literals' colder parts: the error texts, the magnitude of a number out
// of range, and the escapes in strings. Numbers, strings and the three words
// are read inline in the reader (internal/json_literals.hpp).

#include <algorithm>

#include "base/text.hpp"
#include "protocol/internal/json_parser.hpp"

namespace lab::protocol::json {

std::string_view code_text(Code code) {
  switch (code) {
    case Code::eof_list: return "EOF while parsing a list";
    case Code::eof_object: return "EOF while parsing an object";
    case Code::eof_string: return "EOF while parsing a string";
    case Code::eof_value: return "EOF while parsing a value";
    case Code::expected_colon: return "expected `:`";
    case Code::expected_list_comma_or_end: return "expected `,` or `]`";
    case Code::expected_object_comma_or_end: return "expected `,` or `}`";
    case Code::expected_ident: return "expected ident";
    case Code::expected_value: return "expected value";
    case Code::invalid_escape: return "invalid escape";
    case Code::invalid_number: return "invalid number";
    case Code::number_out_of_range: return "number out of range";
    case Code::invalid_unicode: return "invalid unicode code point";
    case Code::control_character: return "control character (\\u0000-\\u001F) found while parsing a string";
    case Code::key_must_be_string: return "key must be a string";
    case Code::lone_leading_surrogate: return "lone leading surrogate in hex escape";
    case Code::trailing_comma: return "trailing comma";
    case Code::trailing_characters: return "trailing characters";
    case Code::unexpected_end_of_hex: return "unexpected end of hex escape";
    case Code::recursion_limit: return "recursion limit exceeded";
  }
  return "invalid JSON";
}

// The power of ten of the first significant digit of the literal at
// [begin, i_), roughly; only its sign is used.
std::int64_t Parser::decimal_magnitude(std::size_t at) const {
  if (s_[at] == '-') ++at;
  std::int64_t integer_digits = 0;
  std::int64_t leading_zeros = 0;
  bool seen = false;
  while (at < i_ && detail::is_digit(s_[at])) {
    if (s_[at] != '0') seen = true;
    if (seen) ++integer_digits;
    ++at;
  }
  if (at < i_ && s_[at] == '.') {
    ++at;
    while (at < i_ && detail::is_digit(s_[at])) {
      if (!seen && s_[at] == '0') ++leading_zeros;
      if (s_[at] != '0') seen = true;
      ++at;
    }
  }
  std::int64_t exponent = 0;
  if (at < i_ && (s_[at] == 'e' || s_[at] == 'E')) {
    ++at;
    bool minus = s_[at] == '-';
    if (s_[at] == '+' || s_[at] == '-') ++at;
    while (at < i_) exponent = std::min<std::int64_t>(exponent * 10 + (s_[at++] - '0'), 1'000'000'000'000);
    if (minus) exponent = -exponent;
  }
  return integer_digits > 0 ? integer_digits + exponent : exponent - leading_zeros;
}

bool Parser::parse_escaped_string(std::uint32_t index, std::size_t start, std::uint64_t non_ascii) {
  std::size_t run = start;  // first byte not yet copied when escapes are being unescaped
  std::size_t copied_from = std::string::npos;
  std::string& scratch = doc_.scratch_;
  for (;;) {
    // i_ stands at a quote, a backslash, a control character or the end.
    if (i_ >= n_) return error(Code::eof_string);
    char c = s_[i_];
    if (c == '"') break;
    if (c != '\\') {
      ++i_;
      return error(Code::control_character);
    }
    if (copied_from == std::string::npos) {
      // Unescaped text is never longer than its source, so one reservation
      // of the whole text keeps every earlier string's pointer valid.
      if (scratch.capacity() < n_) scratch.reserve(n_);
      copied_from = scratch.size();
    }
    scratch.append(s_ + run, i_ - run);
    ++i_;
    if (!parse_escape(scratch)) return false;
    run = i_;
    i_ = static_cast<std::size_t>(detail::find_special(s_ + i_, s_ + n_, non_ascii) - s_);
  }
  scratch.append(s_ + run, i_ - run);
  Node& node = nodes_[index];
  node.chars = scratch.data() + copied_from;
  node.size = static_cast<std::uint32_t>(scratch.size() - copied_from);
  ++i_;  // the closing quote
  if (non_ascii != 0 && !text::is_valid_utf8(std::string_view(s_ + start, i_ - 1 - start))) {
    return error(Code::invalid_unicode);
  }
  return true;
}

bool Parser::parse_escape(std::string& out) {
  if (i_ >= n_) return error(Code::eof_string);
  char c = s_[i_++];
  switch (c) {
    case '"': out.push_back('"'); return true;
    case '\\': out.push_back('\\'); return true;
    case '/': out.push_back('/'); return true;
    case 'b': out.push_back('\b'); return true;
    case 'f': out.push_back('\f'); return true;
    case 'n': out.push_back('\n'); return true;
    case 'r': out.push_back('\r'); return true;
    case 't': out.push_back('\t'); return true;
    case 'u': return parse_unicode_escape(out);
    default: return error(Code::invalid_escape);
  }
}

bool Parser::hex4(std::uint32_t& value) {
  if (n_ - i_ < 4) {
    i_ = n_;
    return error(Code::eof_string);
  }
  value = 0;
  bool ok = true;
  for (int k = 0; k < 4; ++k) {
    int digit = text::hex_digit_value(s_[i_ + k]);
    ok = ok && digit >= 0;
    value = (value << 4) | static_cast<std::uint32_t>(digit & 0xF);
  }
  i_ += 4;
  if (!ok) return error(Code::invalid_escape);
  return true;
}

bool Parser::parse_unicode_escape(std::string& out) {
  std::uint32_t first = 0;
  if (!hex4(first)) return false;
  if (first >= 0xDC00 && first <= 0xDFFF) return error(Code::lone_leading_surrogate);
  if (first < 0xD800 || first > 0xDBFF) {
    text::append_utf8(out, first);
    return true;
  }
  // A leading surrogate must be followed by the escape of a trailing one.
  if (i_ >= n_) return error(Code::eof_string);
  if (s_[i_++] != '\\') return error(Code::unexpected_end_of_hex);
  if (i_ >= n_) return error(Code::eof_string);
  if (s_[i_++] != 'u') return error(Code::unexpected_end_of_hex);
  std::uint32_t second = 0;
  if (!hex4(second)) return false;
  if (second < 0xDC00 || second > 0xDFFF) return error(Code::lone_leading_surrogate);
  text::append_utf8(out, 0x10000 + ((first - 0xD800) << 10) + (second - 0xDC00));
  return true;
}

}  // namespace lab::protocol::json
