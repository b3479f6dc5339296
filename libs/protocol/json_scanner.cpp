// The literals of a JSON text: numbers, strings and their escapes.

#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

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

bool Parser::ident(std::string_view rest) {
  for (char expected : rest) {
    if (i_ >= n_) return error(Code::eof_value);
    if (s_[i_++] != expected) return error(Code::expected_ident);
  }
  return true;
}

bool Parser::parse_number() {
  std::size_t begin = i_;
  bool negative = s_[i_] == '-';
  if (negative) ++i_;
  if (i_ >= n_) return error(Code::eof_value);
  char first = s_[i_++];
  std::uint64_t significand = 0;
  bool is_float = false;
  if (first == '0') {
    if (i_ < n_ && detail::is_digit(s_[i_])) return peek_error(Code::invalid_number);
  } else if (first >= '1' && first <= '9') {
    significand = static_cast<std::uint64_t>(first - '0');
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    while (i_ < n_ && detail::is_digit(s_[i_])) {
      auto digit = static_cast<std::uint64_t>(s_[i_] - '0');
      if (significand > (kMax - digit) / 10) {
        // Too large for 64 bits: the rest of the digits make it a float.
        is_float = true;
        while (i_ < n_ && detail::is_digit(s_[i_])) ++i_;
        break;
      }
      significand = significand * 10 + digit;
      ++i_;
    }
  } else {
    return error(Code::invalid_number);
  }
  bool nonzero = significand != 0;
  if (i_ < n_ && s_[i_] == '.') {
    is_float = true;
    ++i_;
    std::size_t digits = i_;
    while (i_ < n_ && detail::is_digit(s_[i_])) {
      nonzero = nonzero || s_[i_] != '0';
      ++i_;
    }
    if (i_ == digits) return peek_error(i_ < n_ ? Code::invalid_number : Code::eof_value);
  }
  if (i_ < n_ && (s_[i_] == 'e' || s_[i_] == 'E')) {
    is_float = true;
    ++i_;
    bool positive_exponent = true;
    if (i_ < n_ && (s_[i_] == '+' || s_[i_] == '-')) positive_exponent = s_[i_++] == '+';
    if (i_ >= n_) return error(Code::eof_value);
    if (!detail::is_digit(s_[i_++])) return error(Code::invalid_number);
    std::int64_t exponent = s_[i_ - 1] - '0';
    while (i_ < n_ && detail::is_digit(s_[i_])) {
      exponent = exponent * 10 + (s_[i_++] - '0');
      if (exponent > std::numeric_limits<std::int32_t>::max()) {
        // An exponent beyond 32 bits: a non-zero number grows out of range,
        // anything else is zero.
        if (nonzero && positive_exponent) return error(Code::number_out_of_range);
        while (i_ < n_ && detail::is_digit(s_[i_])) ++i_;
        std::uint32_t index = push(Kind::f64, begin);
        nodes_[index].f64 = negative ? -0.0 : 0.0;
        close(index);
        return true;
      }
    }
  }
  std::uint32_t index = push(Kind::f64, begin);
  Node& node = nodes_[index];
  if (!is_float) {
    if (!negative) {
      node.kind = Kind::u64;
      node.u64 = significand;
    } else if (significand == 0 || significand > (std::uint64_t{1} << 63)) {
      // "-0" and integers below the signed 64-bit range are floats.
      node.f64 = -static_cast<double>(significand);
    } else {
      node.kind = Kind::i64;
      node.i64 = static_cast<std::int64_t>(0 - significand);
    }
  } else {
    double value = 0;
    auto [end, ec] = std::from_chars(s_ + begin, s_ + i_, value);
    if (ec == std::errc::result_out_of_range) {
      // Either beyond the largest double or below the smallest: the first
      // is an error, the second reads as zero.
      if (decimal_magnitude(begin) > 0) {
        nodes_.pop_back();
        return error(Code::number_out_of_range);
      }
      value = negative ? -0.0 : 0.0;
    } else if (ec != std::errc() || end != s_ + i_) {
      nodes_.pop_back();
      return error(Code::invalid_number);
    }
    if (std::isinf(value)) {
      nodes_.pop_back();
      return error(Code::number_out_of_range);
    }
    nodes_[index].f64 = value;
  }
  close(index);
  return true;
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

// Reads a string whose opening quote was taken into node `index`.
bool Parser::parse_string(std::uint32_t index) {
  const std::size_t start = i_;
  std::size_t run = i_;  // first byte not yet copied when escapes are being unescaped
  std::size_t copied_from = std::string::npos;
  std::uint64_t seen = 0;
  std::string& scratch = doc_.scratch_;
  for (;;) {
    i_ = static_cast<std::size_t>(detail::find_special(s_ + i_, s_ + n_, seen) - s_);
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
  }
  Node& node = nodes_[index];
  if (copied_from == std::string::npos) {
    node.chars = s_ + start;
    node.size = static_cast<std::uint32_t>(i_ - start);
  } else {
    scratch.append(s_ + run, i_ - run);
    node.chars = scratch.data() + copied_from;
    node.size = static_cast<std::uint32_t>(scratch.size() - copied_from);
  }
  ++i_;  // the closing quote
  // The bytes looked at may run past the string; that only costs a check.
  if ((seen & detail::kHighs) != 0 && !text::is_valid_utf8(std::string_view(s_ + start, i_ - 1 - start))) {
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
