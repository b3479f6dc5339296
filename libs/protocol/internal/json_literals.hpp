#pragma once

// The hot literals of a JSON text (numbers, strings, true, false, null),
// defined inline so that the reader's value and object loops
// (json_reader.cpp) compile them in place; the colder literal code (escapes,
// error texts) stays in json_scanner.cpp. Private to libs/protocol.

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

#include "base/text.hpp"
#include "protocol/internal/json_parser.hpp"

namespace lab::protocol::json {

inline bool Parser::ident(std::string_view rest) {
  for (char expected : rest) {
    if (i_ >= n_) return error(Code::eof_value);
    if (s_[i_++] != expected) return error(Code::expected_ident);
  }
  return true;
}

inline bool Parser::parse_number() {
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
    // Nineteen digits always fit in 64 bits; only the ones after are checked.
    const std::size_t unchecked = std::min(n_, i_ + 18);
    while (i_ < unchecked && detail::is_digit(s_[i_])) {
      significand = significand * 10 + static_cast<std::uint64_t>(s_[i_] - '0');
      ++i_;
    }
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

// Reads a string whose opening quote was taken into node `index`. A string
// without escapes, nearly every one, is found by one scan and stays a view
// into the text; the rest goes on in parse_escaped_string.
inline bool Parser::parse_string(std::uint32_t index) {
  const std::size_t start = i_;
  std::uint64_t non_ascii = 0;
  const char* stop = detail::find_special(s_ + start, s_ + n_, non_ascii);
  i_ = static_cast<std::size_t>(stop - s_);
  if (i_ >= n_ || *stop != '"') [[unlikely]]
    return parse_escaped_string(index, start, non_ascii);
  Node& node = nodes_[index];
  node.chars = s_ + start;
  node.size = static_cast<std::uint32_t>(i_ - start);
  ++i_;  // the closing quote
  // The bytes looked at may run past the string; that only costs a check.
  if (non_ascii != 0 && !text::is_valid_utf8(std::string_view(s_ + start, i_ - 1 - start))) {
    return error(Code::invalid_unicode);
  }
  return true;
}

}  // namespace lab::protocol::json
