// Compact and pretty JSON text.

#include "protocol/json.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <limits>

#include "base/text.hpp"
#include "protocol/internal/json_scan.hpp"

namespace lab::protocol::json {

namespace {

// Indexed by byte: zero means the byte is written as it is, 'u' asks for the six-character hex
// form, and anything else is the letter after the backslash. The loop has to come first, because
// the five control characters with a short escape then replace their 'u'.
constexpr std::array<char, 256> kEscape = [] {
  std::array<char, 256> table{};
  for (int c = 0; c < 0x20; ++c) table[c] = 'u';
  table['\b'] = 'b';
  table['\t'] = 't';
  table['\n'] = 'n';
  table['\f'] = 'f';
  table['\r'] = 'r';
  table['"'] = '"';
  table['\\'] = '\\';
  return table;
}();

// The shortest decimal digits of a finite non-zero value and the power of
// ten of the first digit, from the scientific form "d.ddde±x".
template <class F>
std::size_t shortest_digits(F value, char* digits, int& exponent) {
  char buffer[64];
  // Without a precision, to_chars gives the fewest digits that read back as the same value of this
  // type. Even the longest double fits the buffer, so the error code is not needed.
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  (void)ec;
  const char* p = buffer;
  if (*p == '-') ++p;
  std::size_t count = 0;
  // Keeps the digits and drops the point: 12.5 arrives as 1.25e+01 and leaves 125 with a count of
  // 3 and exponent 1.
  while (p < end && *p != 'e') {
    if (*p != '.') digits[count++] = *p;
    ++p;
  }
  ++p;  // 'e'
  int sign = 1;
  if (*p == '-') sign = -1;
  // The sign is stepped over by hand because from_chars does not accept a plus.
  if (*p == '-' || *p == '+') ++p;
  int magnitude = 0;
  std::from_chars(p, end, magnitude);
  exponent = sign * magnitude;
  return count;
}

// Lays out shortest digits: plain notation for exponents from `low` to
// `high`, the exponent form ("1e20", "1.5e-7") otherwise.
template <class F>
void write_float(std::string& out, F value, int low, int high) {
  // JSON has no spelling for NaN or the infinities.
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  // Tests the sign bit, not the order, so that minus zero keeps its minus. The sign is done here
  // and the digits are taken from the absolute value.
  if (std::signbit(value)) out.push_back('-');
  if (value == 0) {
    out += "0.0";
    return;
  }
  char digits[32];
  int exponent = 0;
  std::size_t count = shortest_digits(std::abs(value), digits, exponent);
  const auto length = static_cast<int>(count);
  if (exponent >= low && exponent <= high) {
    // For 0.05 the digits are 5 and the exponent is -2, so one zero goes between the point and the
    // digits.
    if (exponent < 0) {
      out += "0.";
      out.append(static_cast<std::size_t>(-exponent - 1), '0');
      out.append(digits, count);
    } else if (length <= exponent + 1) {
      // All digits lie before the point. For 100 the only digit is 1 and the exponent is 2, so two
      // zeros fill up; the ".0" makes the text read back as a float and not as an integer.
      out.append(digits, count);
      out.append(static_cast<std::size_t>(exponent + 1 - length), '0');
      out += ".0";
    } else {
      // The point falls inside the digits: 125 with exponent 1 is split after two digits into
      // 12.5.
      out.append(digits, static_cast<std::size_t>(exponent + 1));
      out.push_back('.');
      out.append(digits + exponent + 1, count - static_cast<std::size_t>(exponent + 1));
    }
    return;
  }
  // One digit before the point, and no point at all when it is the only one: 1e20, but 1.5e-7.
  out.push_back(digits[0]);
  if (count > 1) {
    out.push_back('.');
    out.append(digits + 1, count - 1);
  }
  out.push_back('e');
  if (exponent < 0) out.push_back('-');
  char buffer[8];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, exponent < 0 ? -exponent : exponent);
  (void)ec;
  out.append(buffer, end);
}

}  // namespace

// Copies plain stretches whole and stops only at bytes that need an escape. Bytes from 0x80 up
// pass through unchanged.
void write_string(std::string& out, std::string_view text) {
  out.push_back('"');
  const char* p = text.data();
  const char* end = p + text.size();
  const char* run = p;
  while (p < end) {
    // The scan reports non-ASCII bytes here; the writer has no use for that and does not validate
    // UTF-8.
    std::uint64_t seen = 0;
    p = detail::find_special(p, end, seen);
    if (p == end) break;
    // The cast matters: a plain char may be negative and would index outside the table.
    char escape = kEscape[static_cast<unsigned char>(*p)];
    out.append(run, p);
    out.push_back('\\');
    out.push_back(escape);
    if (escape == 'u') {
      auto c = static_cast<unsigned char>(*p);
      out += "00";
      out.push_back(text::kHexDigits[c >> 4]);
      out.push_back(text::kHexDigits[c & 0xF]);
    }
    // The next stretch begins after the escaped byte, which has already been written in its other
    // form.
    run = ++p;
  }
  out.append(run, end);
  out.push_back('"');
}

void write_u64(std::string& out, std::uint64_t value) {
  char buffer[24];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  (void)ec;
  out.append(buffer, end);
}

void write_i64(std::string& out, std::int64_t value) {
  char buffer[24];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  (void)ec;
  out.append(buffer, end);
}

// NaN fails the comparison below and goes through the plain conversion, while either infinity
// takes the branch and keeps its sign.
float narrow_to_float(double value) noexcept {
  // Halfway between the largest float and the next power of two rounds up
  // to infinity; a plain conversion of anything beyond is undefined.
  constexpr double kOverflow = 0x1.ffffffp127;
  if (std::abs(value) >= kOverflow)
    return std::copysign(std::numeric_limits<float>::infinity(), static_cast<float>(value > 0 ? 1 : -1));
  return static_cast<float>(value);
}

// The last two arguments are the powers of ten between which plain notation is used; they differ
// for the two widths and are part of the format.
void write_f32(std::string& out, float value) {
  write_float(out, value, -6, 12);
}
void write_f64(std::string& out, double value) {
  write_float(out, value, -5, 15);
}

// Appends without clearing, so nested values build one text in the caller's string. It calls
// itself for elements and members, so stack use grows with the nesting.
void write(std::string& out, const Value& value) {
  switch (value.kind()) {
    case Kind::null: out += "null"; return;
    case Kind::boolean: out += value.as_bool() ? "true" : "false"; return;
    case Kind::u64: write_u64(out, value.as_u64()); return;
    case Kind::i64: write_i64(out, value.as_i64()); return;
    case Kind::f64: write_f64(out, value.as_f64()); return;
    case Kind::string: write_string(out, value.as_string()); return;
    case Kind::array: {
      out.push_back('[');
      bool first = true;
      for (const Value& element : value.as_array()) {
        if (!first) out.push_back(',');
        first = false;
        write(out, element);
      }
      out.push_back(']');
      return;
    }
    case Kind::object: {
      out.push_back('{');
      bool first = true;
      for (const Value::Member& member : value.as_object()) {
        if (!first) out.push_back(',');
        first = false;
        write_string(out, member.key);
        out.push_back(':');
        write(out, member.value);
      }
      out.push_back('}');
      return;
    }
  }
}

std::string write(const Value& value) {
  std::string out;
  write(out, value);
  return out;
}

// Works on the text and not on values, so numbers and strings keep their spelling. The text must
// be well-formed JSON: brackets are not matched against each other, and the depth is unsigned.
std::string pretty(std::string_view text) {
  std::string out;
  out.reserve(text.size() * 2);
  std::size_t depth = 0;
  // Reads the depth by reference, so a bracket must change it before calling this.
  auto newline = [&] {
    out.push_back('\n');
    out.append(depth * 2, ' ');
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    switch (c) {
      case ' ':
      case '\n':
      case '\t':
      case '\r': break;
      case '"': {
        // A string is copied whole, so brackets and commas in it have no effect. A backslash skips
        // two characters, which keeps an escaped quote from ending the string.
        std::size_t start = i++;
        while (i < text.size() && text[i] != '"') i += text[i] == '\\' ? 2 : 1;
        out.append(text.substr(start, i - start + 1));
        break;
      }
      case '{':
      case '[': {
        // Looks past white space for the closing bracket, so that "[ ]" is written as "[]" on one
        // line.
        std::size_t next = i + 1;
        while (next < text.size() && detail::is_space(text[next])) ++next;
        char close = c == '{' ? '}' : ']';
        if (next < text.size() && text[next] == close) {
          out.push_back(c);
          out.push_back(close);
          i = next;
          break;
        }
        out.push_back(c);
        ++depth;
        newline();
        break;
      }
      case '}':
      case ']':
        // The depth drops first, which puts the closing bracket under the line that opened it.
        --depth;
        newline();
        out.push_back(c);
        break;
      case ',':
        out.push_back(',');
        newline();
        break;
      case ':': out += ": "; break;
      default: out.push_back(c);
    }
  }
  return out;
}

std::string write_pretty(const Value& value) {
  return pretty(write(value));
}

}  // namespace lab::protocol::json
