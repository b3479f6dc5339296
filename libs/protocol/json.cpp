/*
 * Reads JSON text into a flat array of nodes and writes values back as text. Document::parse
 * resets the document and lets one Parser append nodes in text order, parents before children;
 * each node's next index leads past its subtree, which is how readers step over it. Strings stay
 * views into the text, or into the document's scratch buffer when they held escapes, so both must
 * outlive the views. Document::finish is a separate step that refuses trailing text.
 * View::to_value copies nodes into an independent Value, and Document::assign makes the same node
 * layout from one.
 */
#include "protocol/json.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <system_error>

namespace lab::protocol::json {

namespace {

using detail::Node;

// A code names what went wrong; the position is added when the error is raised. A new code also
// needs its case in code_text.
enum class Code : std::uint8_t {
  eof_list,
  eof_object,
  eof_string,
  eof_value,
  expected_colon,
  expected_list_comma_or_end,
  expected_object_comma_or_end,
  expected_ident,
  expected_value,
  invalid_escape,
  invalid_number,
  number_out_of_range,
  invalid_unicode,
  control_character,
  key_must_be_string,
  lone_leading_surrogate,
  trailing_comma,
  trailing_characters,
  unexpected_end_of_hex,
  recursion_limit,
};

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
  // Each enumerator returns above, so this is reached only by a value outside the enumeration. The
  // switch has no default, which lets a compiler warn about a forgotten case.
  return "invalid JSON";
}

// Nesting deeper than this many objects and arrays is refused.
constexpr int kMaxDepth = 128;

// Just the four white space bytes of JSON. std::isspace would also take vertical tab and form
// feed, and depends on the locale.
constexpr bool is_space(char c) {
  return c == ' ' || c == '\n' || c == '\t' || c == '\r';
}
constexpr bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// Bytes that end the plain run of a string: the quote, the backslash and the
// control characters.
constexpr std::array<bool, 256> kStringStop = [] {
  // Bytes from 0x80 up stay false, so UTF-8 sequences pass through the scan as plain text.
  std::array<bool, 256> table{};
  for (int c = 0; c < 0x20; ++c) table[c] = true;
  table['"'] = true;
  table['\\'] = true;
  return table;
}();

// Flags (in the high bit of each byte) the bytes of a little-endian word that
// are a quote, a backslash or a control character. The lowest flagged byte is
// always a true one; flags above it may not be.
constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
// Also serves in parse_string as the test for a non-ASCII byte among those seen.
constexpr std::uint64_t kHighs = 0x8080808080808080ULL;
inline std::uint64_t special_bytes(std::uint64_t word) {
  // Subtracting 1 from a zero byte sets its high bit, and ~v drops bytes whose high bit was set
  // already. The borrow can reach the byte above: in the text "# the quote becomes 0x00 and the #
  // becomes 0x01, so both are flagged, though only the first is a quote.
  auto zero = [](std::uint64_t v) { return (v - kOnes) & ~v & kHighs; };
  // The xor turns the wanted byte into zero. The last term finds bytes below 0x20: 0x1F - 0x20
  // sets the high bit, 0x20 - 0x20 does not, and ~word keeps out bytes such as 0xC3.
  return zero(word ^ (kOnes * '"')) | zero(word ^ (kOnes * '\\')) | ((word - kOnes * 0x20) & ~word & kHighs);
}

// The first byte from `p` that is a quote, a backslash or a control
// character, or `end`. ORs every byte looked at into `seen`.
inline const char* find_special(const char* p, const char* end, std::uint64_t& seen) {
  // Only in a little-endian word is the lowest flagged byte the first in memory. Elsewhere the
  // byte loop below does all the work.
  if constexpr (std::endian::native == std::endian::little) {
    while (end - p >= 8) {
      std::uint64_t word;
      // memcpy, because p may have any alignment and a cast pointer would break the aliasing
      // rules.
      std::memcpy(&word, p, 8);
      seen |= word;
      // The flag sits in bit 7 of its byte, so dividing the bit number by 8 gives the byte: a hit
      // in the third byte is bit 23, and 23 >> 3 is 2.
      if (std::uint64_t flags = special_bytes(word); flags != 0) return p + (std::countr_zero(flags) >> 3);
      p += 8;
    }
  }
  // Takes the last bytes, fewer than eight. The cast matters: where char is signed, a byte of 0x80
  // or more would be a negative index.
  while (p < end && !kStringStop[static_cast<unsigned char>(*p)]) {
    seen |= static_cast<unsigned char>(*p);
    ++p;
  }
  return p;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Packs a code point into one to four bytes, six bits in each byte after the first. U+00E9 gives
// 0xC0 | 3 and 0x80 | 0x29, that is C3 A9. The caller must have ruled out surrogates; nothing is
// checked here.
void append_utf8(std::string& out, std::uint32_t code) {
  if (code < 0x80) {
    out.push_back(static_cast<char>(code));
  } else if (code < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (code >> 6)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else if (code < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (code >> 12)));
    out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (code >> 18)));
    out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  }
}

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool valid_utf8(const unsigned char* p, const unsigned char* end) {
  while (p < end) {
    unsigned char c = *p;
    if (c < 0x80) {
      ++p;
      continue;
    }
    // Tests the bound before it reads, so a sequence cut off at the end is refused without reading
    // past it. The narrower ranges are needed for the second byte only.
    auto cont = [&](std::ptrdiff_t at, unsigned char low = 0x80, unsigned char high = 0xBF) {
      return p + at < end && p[at] >= low && p[at] <= high;
    };
    // C0 and C1 are left out, because they could only start overlong forms of ASCII.
    if (c >= 0xC2 && c <= 0xDF) {
      if (!cont(1)) return false;
      p += 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      // After E0 a second byte below A0 would encode something under U+0800, which fits in two
      // bytes; after ED one above 9F would be a surrogate, U+D800 to U+DFFF.
      unsigned char low = c == 0xE0 ? 0xA0 : 0x80;
      unsigned char high = c == 0xED ? 0x9F : 0xBF;
      if (!cont(1, low, high) || !cont(2)) return false;
      p += 3;
    } else if (c >= 0xF0 && c <= 0xF4) {
      // The same for four bytes: F0 needs at least 90 to reach U+10000, and F4 at most 8F to stay
      // within U+10FFFF.
      unsigned char low = c == 0xF0 ? 0x90 : 0x80;
      unsigned char high = c == 0xF4 ? 0x8F : 0xBF;
      if (!cont(1, low, high) || !cont(2) || !cont(3)) return false;
      p += 4;
    } else {
      // A stray continuation byte, C0, C1, or F5 and above.
      return false;
    }
  }
  return true;
}

}  // namespace

// One scan of a text into a Document. Error texts and the places they point
// at follow the rules every protocol of the lab shares: the column counts the
// bytes consumed on the line when the error is raised; errors found by
// looking at the next byte without taking it ("peek" errors) point one
// further.
class Parser {
 public:
  // Keeps references to the document and the text's bytes without copying either, so both must
  // stay in place while the parser is in use.
  Parser(Document& document, std::string_view text)
      : doc_(document), nodes_(document.nodes_), s_(text.data()), n_(text.size()) {}

  // Reads one value and leaves i_ just past it; what follows is not looked at. With a tag rule,
  // the tag is checked during the same scan, in parse_object or parse_array.
  bool parse_root(const TagRule* tag) {
    tag_ = tag;
    if (tag_ == nullptr) return parse_value();
    skip_space();
    if (i_ >= n_) return peek_error(Code::eof_value);
    if (s_[i_] == '{') return parse_object();
    if (s_[i_] == '[') return parse_array();
    // A scalar is read whole, then refused as the wrong type.
    if (!parse_value()) return false;
    // Node 0 is the root, since the document was cleared before the scan. The place is the end of
    // the scalar: for the text 5 it is column 1.
    return fail_at(invalid_type(View(doc_, 0), "internally tagged enum " + std::string(tag_->type)), i_);
  }

  std::size_t index() const { return i_; }
  std::string take_error() { return std::move(error_); }

 private:
  void skip_space() {
    while (i_ < n_ && is_space(s_[i_])) ++i_;
  }
  // Returns false so that a caller can raise an error and leave in one statement. The offset is a
  // parameter because some errors point elsewhere than at i_.
  bool fail_at(std::string message, std::size_t offset) {
    error_ = std::move(message);
    error_ += doc_.position(offset);
    return false;
  }
  bool error(Code code) { return fail_at(std::string(code_text(code)), i_); }
  // The minimum keeps the place inside the text: for "[1" the input ends at 2, and the error says
  // column 2, not 3.
  bool peek_error(Code code) { return fail_at(std::string(code_text(code)), std::min(n_, i_ + 1)); }

  static std::string invalid_type(View value, std::string_view expected) {
    std::string text = "invalid type: ";
    text += describe(value);
    text += ", expected ";
    text += expected;
    return text;
  }

  // Returns an index and not a reference, because a later push may move the whole vector.
  std::uint32_t push(Kind kind, std::size_t begin) {
    Node& node = nodes_.emplace_back();
    node.kind = kind;
    node.begin = static_cast<std::uint32_t>(begin);
    return static_cast<std::uint32_t>(nodes_.size() - 1);
  }
  // Must come after the children are pushed, since next is taken from the current node count. In
  // [1,2] the array is node 0 with next 3, and its first element is node 1 with next 2.
  void close(std::uint32_t index) {
    Node& node = nodes_[index];
    node.end = static_cast<std::uint32_t>(i_);
    node.next = static_cast<std::uint32_t>(nodes_.size());
  }

  // Skips white space before the value but not after it. Each failing path has set error_ through
  // one of the error helpers.
  bool parse_value() {
    skip_space();
    if (i_ >= n_) return peek_error(Code::eof_value);
    std::size_t begin = i_;
    switch (s_[i_]) {
      case 'n': {
        ++i_;
        if (!ident("ull")) return false;
        close(push(Kind::null, begin));
        return true;
      }
      case 't':
      case 'f': {
        // Taken before the step forward, while i_ still points at the first letter.
        bool value = s_[i_] == 't';
        ++i_;
        if (!ident(value ? "rue" : "alse")) return false;
        std::uint32_t index = push(Kind::boolean, begin);
        nodes_[index].boolean = value;
        close(index);
        return true;
      }
      case '-':
      case '0':
      case '1':
      case '2':
      case '3':
      case '4':
      case '5':
      case '6':
      case '7':
      case '8':
      case '9': return parse_number();
      case '"': {
        ++i_;
        // The node must exist before parse_string, which stores the characters into it.
        std::uint32_t index = push(Kind::string, begin);
        if (!parse_string(index)) return false;
        close(index);
        return true;
      }
      case '[': return parse_array();
      case '{': return parse_object();
      // The offending byte was only looked at, hence the peek form. A leading plus sign ends up
      // here too.
      default: return peek_error(Code::expected_value);
    }
  }

  // Takes the rest of null, true or false. A wrong byte is consumed before it is refused, so
  // "nulx" fails at column 4.
  bool ident(std::string_view rest) {
    for (char expected : rest) {
      if (i_ >= n_) return error(Code::eof_value);
      if (s_[i_++] != expected) return error(Code::expected_ident);
    }
    return true;
  }

  // Called at a minus sign or a digit. One pass checks the grammar and adds up the integer part;
  // then the form picks the kind: u64 without a sign, i64 with one, f64 for a fraction, an
  // exponent or an integer that does not fit.
  bool parse_number() {
    std::size_t begin = i_;
    bool negative = s_[i_] == '-';
    if (negative) ++i_;
    if (i_ >= n_) return error(Code::eof_value);
    char first = s_[i_++];
    std::uint64_t significand = 0;
    bool is_float = false;
    if (first == '0') {
      // A leading zero must stand alone: "01" is refused at column 2.
      if (i_ < n_ && is_digit(s_[i_])) return peek_error(Code::invalid_number);
    } else if (first >= '1' && first <= '9') {
      significand = static_cast<std::uint64_t>(first - '0');
      constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
      while (i_ < n_ && is_digit(s_[i_])) {
        auto digit = static_cast<std::uint64_t>(s_[i_] - '0');
        // The test is made before multiplying, so nothing wraps. The largest value is
        // 18446744073709551615: after 1844674407370955161 a final 5 passes, because (max - 5) / 10
        // equals the significand, while a final 6 gives one less and makes it a float.
        if (significand > (kMax - digit) / 10) {
          // Too large for 64 bits: the rest of the digits make it a float.
          is_float = true;
          while (i_ < n_ && is_digit(s_[i_])) ++i_;
          break;
        }
        significand = significand * 10 + digit;
        ++i_;
      }
    } else {
      return error(Code::invalid_number);
    }
    // Kept apart from the significand, which gets no fraction digits; it decides what a huge
    // exponent does to the number, so 0.5 must count as non-zero.
    bool nonzero = significand != 0;
    if (i_ < n_ && s_[i_] == '.') {
      is_float = true;
      ++i_;
      std::size_t digits = i_;
      while (i_ < n_ && is_digit(s_[i_])) {
        nonzero = nonzero || s_[i_] != '0';
        ++i_;
      }
      // At least one digit must follow the point: "1." at the end of the text is an unexpected
      // end, "1.x" an invalid number.
      if (i_ == digits) return peek_error(i_ < n_ ? Code::invalid_number : Code::eof_value);
    }
    if (i_ < n_ && (s_[i_] == 'e' || s_[i_] == 'E')) {
      is_float = true;
      ++i_;
      bool positive_exponent = true;
      if (i_ < n_ && (s_[i_] == '+' || s_[i_] == '-')) positive_exponent = s_[i_++] == '+';
      if (i_ >= n_) return error(Code::eof_value);
      if (!is_digit(s_[i_++])) return error(Code::invalid_number);
      std::int64_t exponent = s_[i_ - 1] - '0';
      while (i_ < n_ && is_digit(s_[i_])) {
        exponent = exponent * 10 + (s_[i_++] - '0');
        // Checked after each digit, so the 64-bit exponent itself can never overflow however many
        // digits follow.
        if (exponent > std::numeric_limits<std::int32_t>::max()) {
          // An exponent beyond 32 bits: a non-zero number grows out of range,
          // anything else is zero.
          if (nonzero && positive_exponent) return error(Code::number_out_of_range);
          while (i_ < n_ && is_digit(s_[i_])) ++i_;
          std::uint32_t index = push(Kind::f64, begin);
          nodes_[index].f64 = negative ? -0.0 : 0.0;
          close(index);
          return true;
        }
      }
    }
    // Pushed as a float first; the integer branches change the kind. The reference below stays
    // valid because no other node is pushed before the function ends.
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
        // The subtraction is unsigned and wraps, so even 2^63 becomes the lowest signed value,
        // where negating a signed number would overflow.
        node.i64 = static_cast<std::int64_t>(0 - significand);
      }
    } else {
      double value = 0;
      // Converts the source digits themselves, sign included, and so rounds once; the significand
      // gathered above is not used for floats. from_chars does not depend on the locale.
      auto [end, ec] = std::from_chars(s_ + begin, s_ + i_, value);
      if (ec == std::errc::result_out_of_range) {
        // Either beyond the largest double or below the smallest: the first
        // is an error, the second reads as zero.
        if (decimal_magnitude(begin) > 0) {
          // Takes the half-filled node back out before the error is reported.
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
  std::int64_t decimal_magnitude(std::size_t at) const {
    // Called only on a literal whose grammar was checked, so a digit is known to follow the e and
    // its sign, and reading there needs no bounds test.
    if (s_[at] == '-') ++at;
    std::int64_t integer_digits = 0;
    std::int64_t leading_zeros = 0;
    bool seen = false;
    while (at < i_ && is_digit(s_[at])) {
      if (s_[at] != '0') seen = true;
      if (seen) ++integer_digits;
      ++at;
    }
    if (at < i_ && s_[at] == '.') {
      ++at;
      while (at < i_ && is_digit(s_[at])) {
        // Zeros after the point count only while no other digit has been seen, in the integer part
        // included.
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
    // "1e400" gives 1 + 400 = 401, so the value was too large; "1e-400" gives -399 and
    // "0.001e-400" gives -400 - 2 = -402, so both were too small and read as zero.
    return integer_digits > 0 ? integer_digits + exponent : exponent - leading_zeros;
  }

  // Reads a string whose opening quote was taken into node `index`.
  bool parse_string(std::uint32_t index) {
    const std::size_t start = i_;
    std::size_t run = i_;  // first byte not yet copied when escapes are being unescaped
    // Stays npos until the first escape. From then on it is where this string begins in the
    // scratch buffer, which all strings of the document share.
    std::size_t copied_from = std::string::npos;
    std::uint64_t seen = 0;
    std::string& scratch = doc_.scratch_;
    for (;;) {
      i_ = static_cast<std::size_t>(find_special(s_ + i_, s_ + n_, seen) - s_);
      if (i_ >= n_) return error(Code::eof_string);
      char c = s_[i_];
      if (c == '"') break;
      if (c != '\\') {
        // Takes the control character first, so the column includes it.
        ++i_;
        return error(Code::control_character);
      }
      if (copied_from == std::string::npos) {
        // Unescaped text is never longer than its source, so one reservation
        // of the whole text keeps every earlier string's pointer valid.
        if (scratch.capacity() < n_) scratch.reserve(n_);
        copied_from = scratch.size();
      }
      // Moves the plain run before the escape, then the escape adds its own bytes. For a\nb the
      // buffer gets a, a line feed and, after the loop, b: three bytes from four.
      scratch.append(s_ + run, i_ - run);
      ++i_;
      if (!parse_escape(scratch)) return false;
      run = i_;
    }
    Node& node = nodes_[index];
    if (copied_from == std::string::npos) {
      // Without escapes nothing is copied, and the view lasts as long as the caller's text.
      node.chars = s_ + start;
      node.size = static_cast<std::uint32_t>(i_ - start);
    } else {
      scratch.append(s_ + run, i_ - run);
      node.chars = scratch.data() + copied_from;
      node.size = static_cast<std::uint32_t>(scratch.size() - copied_from);
    }
    ++i_;  // the closing quote
    // The bytes looked at may run past the string; that only costs a check.
    if ((seen & kHighs) != 0 && !valid_utf8(reinterpret_cast<const unsigned char*>(s_ + start),
                                            reinterpret_cast<const unsigned char*>(s_ + i_ - 1))) {
      // The check runs on the source bytes, not the unescaped ones: escapes are ASCII there, and
      // what they decode to is built as valid UTF-8. The closing quote is consumed by now and
      // counts in the column.
      return error(Code::invalid_unicode);
    }
    return true;
  }

  // Called just past the backslash. It appends the decoded bytes and leaves i_ after the escape;
  // an unknown letter is consumed before it is refused.
  bool parse_escape(std::string& out) {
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

  bool hex4(std::uint32_t& value) {
    if (n_ - i_ < 4) {
      // Jumps to the end, so the error points at the end of the text and not at the digits that
      // are there.
      i_ = n_;
      return error(Code::eof_string);
    }
    value = 0;
    bool ok = true;
    for (int k = 0; k < 4; ++k) {
      int digit = hex_value(s_[i_ + k]);
      ok = ok && digit >= 0;
      // The mask keeps the -1 of a bad digit within four bits. All four are consumed before the
      // error, and the spoilt value is not used.
      value = (value << 4) | static_cast<std::uint32_t>(digit & 0xF);
    }
    i_ += 4;
    if (!ok) return error(Code::invalid_escape);
    return true;
  }

  bool parse_unicode_escape(std::string& out) {
    std::uint32_t first = 0;
    if (!hex4(first)) return false;
    // A trailing surrogate without a leading one before it gets the same text as the opposite case
    // below.
    if (first >= 0xDC00 && first <= 0xDFFF) return error(Code::lone_leading_surrogate);
    if (first < 0xD800 || first > 0xDBFF) {
      append_utf8(out, first);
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
    // Each surrogate carries ten bits. For D83D DE00 that is 0x10000 + (0x3D << 10) + 0x200 =
    // 0x1F600. The largest pair gives 0x10FFFF, the top of what append_utf8 may get.
    append_utf8(out, 0x10000 + ((first - 0xD800) << 10) + (second - 0xDC00));
    return true;
  }

  bool enter() {
    // The root container is depth 1, so the 128th level still passes. end_container takes the
    // count down again; after a failure it stays, as the scan is over.
    if (++depth_ > kMaxDepth) return peek_error(Code::recursion_limit);
    return true;
  }

  // With item, i_ is at the first byte of the next item; with done, at the closing bracket; with
  // failed, error_ is set.
  enum class Step : std::uint8_t { item, done, failed };

  // Before the next element of a list or member of an object (`count` read
  // so far): done at the closing bracket, which is left for the caller;
  // otherwise past the comma that must come between two items.
  Step next_item(std::uint32_t count, char closing, Code eof, Code comma_or_end) {
    skip_space();
    if (i_ >= n_) return refuse(eof);
    // Looked for before the comma, so an empty container and the end of a full one take the same
    // way out.
    if (s_[i_] == closing) return Step::done;
    if (count > 0) {
      if (s_[i_] != ',') return refuse(comma_or_end);
      ++i_;
      skip_space();
      if (i_ >= n_) return refuse(Code::eof_value);
      // A bracket straight after a comma: [1,] is refused here, while [] was already done above.
      if (s_[i_] == closing) return refuse(Code::trailing_comma);
    }
    return Step::item;
  }

  Step refuse(Code code) {
    peek_error(code);
    return Step::failed;
  }

  // Steps past the closing bracket of the container at node `index`, which
  // holds `count` items.
  void end_container(std::uint32_t index, std::uint32_t count) {
    ++i_;
    // For an object this counts members, although each of them takes a key node and at least one
    // value node.
    nodes_[index].size = count;
    close(index);
    --depth_;
  }

  bool parse_array() {
    if (!enter()) return false;
    // depth_ is 1 only in the outermost container, so nested arrays are read without the tag rule.
    // In the array form the first element is the tag.
    const bool root_tag = tag_ != nullptr && depth_ == 1;
    // Pushed before the elements, so that the parent comes first; the index is kept because the
    // elements may move the node.
    std::uint32_t index = push(Kind::array, i_);
    ++i_;
    std::uint32_t count = 0;
    for (;;) {
      const Step step = next_item(count, ']', Code::eof_list, Code::expected_list_comma_or_end);
      if (step == Step::failed) return false;
      if (step == Step::done) break;
      if (root_tag && count == 0) {
        if (!parse_tag_value()) return false;
      } else if (!parse_value()) {
        return false;
      }
      ++count;
    }
    end_container(index, count);
    // An empty root array has no first element to be the tag; the error points just past its
    // closing bracket.
    if (root_tag && count == 0) return fail_at(missing_tag(), i_);
    return true;
  }

  bool parse_object() {
    if (!enter()) return false;
    const bool root_tag = tag_ != nullptr && depth_ == 1;
    bool tag_seen = false;
    std::uint32_t index = push(Kind::object, i_);
    ++i_;
    std::uint32_t count = 0;
    for (;;) {
      const Step step = next_item(count, '}', Code::eof_object, Code::expected_object_comma_or_end);
      if (step == Step::failed) return false;
      if (step == Step::done) break;
      if (s_[i_] != '"') return peek_error(Code::key_must_be_string);
      // A key is a string node of its own, directly followed by its value. Repeated keys are all
      // kept, except that of the root's tag.
      std::uint32_t key = push(Kind::string, i_);
      ++i_;
      if (!parse_string(key)) return false;
      close(key);
      const bool is_tag = root_tag && nodes_[key].string() == tag_->key;
      if (is_tag && tag_seen) {
        std::string text = "duplicate field `";
        text += tag_->key;
        text += '`';
        // Raised before the colon, at the first byte after the key that is not white space.
        return fail_at(std::move(text), doc_.skip_space(i_));
      }
      skip_space();
      if (i_ >= n_) return peek_error(Code::eof_object);
      if (s_[i_] != ':') return peek_error(Code::expected_colon);
      ++i_;
      if (is_tag) {
        tag_seen = true;
        doc_.tag_key_ = key;
        if (!parse_tag_value()) return false;
      } else if (!parse_value()) {
        return false;
      }
      ++count;
    }
    end_container(index, count);
    // The tag may stand anywhere among the members, so only the end of the object shows that it is
    // missing.
    if (root_tag && !tag_seen) return fail_at(missing_tag(), i_);
    return true;
  }

  std::string missing_tag() const {
    std::string text = "missing field `";
    text += tag_->key;
    text += '`';
    return text;
  }

  // The root's tag value must be a string naming a variant. A container is
  // refused where it starts, without being read.
  bool parse_tag_value() {
    skip_space();
    if (i_ >= n_) return peek_error(Code::eof_value);
    char c = s_[i_];
    if (c == '[' || c == '{') {
      std::string text = "invalid type: ";
      text += c == '[' ? "sequence" : "map";
      text += ", expected variant identifier";
      return fail_at(std::move(text), i_);
    }
    // parse_value pushes its node next, at the current count. Containers were refused above, so it
    // is the only node added.
    std::uint32_t index = static_cast<std::uint32_t>(nodes_.size());
    if (!parse_value()) return false;
    if (nodes_[index].kind != Kind::string) {
      return fail_at(invalid_type(View(doc_, index), "variant identifier"), i_);
    }
    std::string_view name = nodes_[index].string();
    // Records the position in names, not the name, so the order of the rule's list decides the
    // variant number.
    for (std::size_t k = 0; k < tag_->names.size(); ++k) {
      if (tag_->names[k] == name) {
        doc_.tag_variant_ = k;
        return true;
      }
    }
    return fail_at(unknown_variant(name, tag_->names), i_);
  }

 private:
  Document& doc_;
  // The document's own node vector under a shorter name. It grows during the scan, so nodes are
  // held by index across a push.
  std::vector<Node>& nodes_;
  const char* s_;
  std::size_t n_;
  // The next byte to read, which equals the number of bytes consumed; the reported places are
  // derived from it.
  std::size_t i_ = 0;
  int depth_ = 0;
  const TagRule* tag_ = nullptr;
  std::string error_;
};

// The wording depends on the count: none has its own ending, one is named alone, two are joined by
// "or", and three or more follow "one of" with commas.
std::string unknown_variant(std::string_view name, std::span<const std::string_view> names) {
  std::string text = "unknown variant `";
  text += name;
  text += "`, expected ";
  if (names.empty()) {
    text = "unknown variant `";
    text += name;
    text += "`, there are no variants";
    return text;
  }
  if (names.size() == 1) {
    text += '`';
    text += names[0];
    text += '`';
  } else if (names.size() == 2) {
    text += '`';
    text += names[0];
    text += "` or `";
    text += names[1];
    text += '`';
  } else {
    text += "one of ";
    for (std::size_t k = 0; k < names.size(); ++k) {
      if (k > 0) text += ", ";
      text += '`';
      text += names[k];
      text += '`';
    }
  }
  return text;
}

// --- Document ---------------------------------------------------------------

std::expected<void, std::string> Document::parse(std::string_view text, const TagRule* tag) {
  // Views from an earlier parse end here. Clearing the nodes keeps the vector's memory, so a
  // document used again can skip that allocation.
  nodes_.clear();
  scratch_.clear();
  // Must be set before the scan, because the parser asks this document for the position of an
  // error.
  text_ = text;
  value_end_ = 0;
  tag_variant_ = 0;
  tag_key_ = 0;
  Parser parser(*this, text);
  if (!parser.parse_root(tag)) {
    // Leaves no half-built tree after a failure; there is no root to read then.
    nodes_.clear();
    return std::unexpected(parser.take_error());
  }
  value_end_ = parser.index();
  return {};
}

std::expected<void, std::string> Document::finish() const {
  std::size_t at = skip_space(value_end_);
  // Points at the first byte that does not belong: in {}x the value ends at 2 and the error says
  // column 3.
  if (at < text_.size()) return std::unexpected("trailing characters" + position(std::min(text_.size(), at + 1)));
  return {};
}

// Lines count from 1, and the column is the number of bytes since the last line feed, so a
// two-byte character counts twice. It scans from the start, a cost paid only when an error is
// reported.
std::string Document::position(std::size_t offset) const {
  offset = std::min(offset, text_.size());
  std::size_t line = 1;
  std::size_t line_start = 0;
  for (std::size_t k = 0; k < offset; ++k) {
    if (text_[k] == '\n') {
      ++line;
      line_start = k + 1;
    }
  }
  std::string text = " at line ";
  text += std::to_string(line);
  text += " column ";
  text += std::to_string(offset - line_start);
  return text;
}

std::size_t Document::skip_space(std::size_t offset) const noexcept {
  while (offset < text_.size() && is_space(text_[offset])) ++offset;
  return offset;
}

void Document::trim(std::size_t bytes) {
  // clear would keep the memory; swapping with an empty vector gives it back. The nodes go with
  // it, so views into them end here.
  if (nodes_.capacity() * sizeof(Node) > bytes) std::vector<Node>().swap(nodes_);
  if (scratch_.capacity() > bytes) std::string().swap(scratch_);
}

namespace {

// Appends the value and then its children, in the order the parser uses. The reference to the new
// node may dangle once a child is added, so the size is stored before the loops and next goes
// through the index.
void assign_value(std::vector<Node>& nodes, const Value& value) {
  Node& added = nodes.emplace_back();
  auto index = static_cast<std::uint32_t>(nodes.size() - 1);
  added.kind = value.kind();
  switch (value.kind()) {
    case Kind::null: break;
    case Kind::boolean: added.boolean = value.as_bool(); break;
    case Kind::u64: added.u64 = value.as_u64(); break;
    case Kind::i64: added.i64 = value.as_i64(); break;
    case Kind::f64: added.f64 = value.as_f64(); break;
    case Kind::string:
      // Only the pointer and the length are stored, no characters.
      added.chars = value.as_string().data();
      added.size = static_cast<std::uint32_t>(value.as_string().size());
      break;
    case Kind::array:
      added.size = static_cast<std::uint32_t>(value.as_array().size());
      for (const Value& element : value.as_array()) assign_value(nodes, element);
      break;
    case Kind::object:
      added.size = static_cast<std::uint32_t>(value.as_object().size());
      for (const Value::Member& member : value.as_object()) {
        Node& key = nodes.emplace_back();
        key.kind = Kind::string;
        key.chars = member.key.data();
        key.size = static_cast<std::uint32_t>(member.key.size());
        // A key has no children, so its next is the node right after it, which is its value.
        key.next = static_cast<std::uint32_t>(nodes.size());
        assign_value(nodes, member.value);
      }
      break;
  }
  nodes[index].next = static_cast<std::uint32_t>(nodes.size());
}

}  // namespace

void Document::assign(const Value& value) {
  nodes_.clear();
  scratch_.clear();
  // With no text and an end of 0, finish finds nothing left over and succeeds. The keys still
  // point into the given value, which must outlive the nodes.
  text_ = {};
  value_end_ = 0;
  tag_variant_ = 0;
  tag_key_ = 0;
  assign_value(nodes_, value);
}

// --- Value and View ---------------------------------------------------------

const Value* Value::find(std::string_view key) const {
  if (kind() != Kind::object) return nullptr;
  for (const Member& member : as_object()) {
    if (member.key == key) return &member.value;
  }
  return nullptr;
}

std::optional<View> View::find(std::string_view key) const {
  if (kind() != Kind::object) return std::nullopt;
  // The first of several equal keys wins, as in Value::find.
  for (auto [name, value] : members()) {
    if (name == key) return value;
  }
  return std::nullopt;
}

// Copies the subtree, strings included, so the result needs neither the document nor the text.
// Order and repeated keys are kept.
Value View::to_value() const {
  const Node& n = node();
  switch (n.kind) {
    case Kind::null: return Value();
    case Kind::boolean: return Value(n.boolean);
    case Kind::u64: return Value(n.u64);
    case Kind::i64: return Value(n.i64);
    case Kind::f64: return Value(n.f64);
    case Kind::string: return Value(std::string(n.string()));
    case Kind::array: {
      Value::Array array;
      array.reserve(n.size);
      for (View element : elements()) array.push_back(element.to_value());
      return Value(std::move(array));
    }
    case Kind::object: {
      Value::Object object;
      object.reserve(n.size);
      for (auto [key, value] : members()) object.push_back({std::string(key), value.to_value()});
      return Value(std::move(object));
    }
  }
  return Value();
}

std::expected<Value, std::string> parse(std::string_view text) {
  Document document;
  if (auto parsed = document.parse(text); !parsed) return std::unexpected(std::move(parsed.error()));
  if (auto end = document.finish(); !end) return std::unexpected(std::move(end.error()));
  // The document is local, so the copy must be made here, before its nodes go away.
  return document.root().to_value();
}

// --- Writers ----------------------------------------------------------------

namespace {

constexpr std::array<char, 256> kEscape = [] {
  std::array<char, 256> table{};
  // Gives all control characters the long form first; the lines below then replace those with a
  // short one, so the order matters. Entries left at 0 are not looked up, since find_special stops
  // only at bytes that have an escape.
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
  // Without a precision, to_chars gives the fewest digits that read back as the same value of type
  // F. 480.5 comes out as 4.805e+02: digits 4805, exponent 2.
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  (void)ec;
  const char* p = buffer;
  if (*p == '-') ++p;
  std::size_t count = 0;
  while (p < end && *p != 'e') {
    if (*p != '.') digits[count++] = *p;
    ++p;
  }
  ++p;  // 'e'
  int sign = 1;
  if (*p == '-') sign = -1;
  // from_chars does not accept a plus sign, so the sign is handled by hand.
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
  // JSON has no spelling for infinity or NaN.
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  // Comes before the test for zero, so that negative zero is written as -0.0.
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
    if (exponent < 0) {
      // 0.0015 has digits 15 and exponent -3, so two zeros go between the point and the digits.
      out += "0.";
      out.append(static_cast<std::size_t>(-exponent - 1), '0');
      out.append(digits, count);
    } else if (length <= exponent + 1) {
      // 1500 has digits 15 and exponent 3: two zeros fill it up to four digits, and ".0" makes it
      // read back as a float and not as an integer.
      out.append(digits, count);
      out.append(static_cast<std::size_t>(exponent + 1 - length), '0');
      out += ".0";
    } else {
      // The point falls inside the digits: 4805 with exponent 2 splits into 480 and 5.
      out.append(digits, static_cast<std::size_t>(exponent + 1));
      out.push_back('.');
      out.append(digits + exponent + 1, count - static_cast<std::size_t>(exponent + 1));
    }
    return;
  }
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

// Copies plain runs in one piece and escapes only the bytes that JSON requires. Bytes from 0x80 up
// go out as they are, without a UTF-8 check.
void write_string(std::string& out, std::string_view text) {
  out.push_back('"');
  const char* p = text.data();
  const char* end = p + text.size();
  const char* run = p;
  while (p < end) {
    std::uint64_t seen = 0;
    p = find_special(p, end, seen);
    if (p == end) break;
    char escape = kEscape[static_cast<unsigned char>(*p)];
    out.append(run, p);
    out.push_back('\\');
    out.push_back(escape);
    if (escape == 'u') {
      constexpr char kHex[] = "0123456789abcdef";
      auto c = static_cast<unsigned char>(*p);
      out += "00";
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    }
    run = ++p;
  }
  out.append(run, end);
  out.push_back('"');
}

void write_u64(std::string& out, std::uint64_t value) {
  // Enough for the 20 digits of the largest value, so to_chars cannot run out of room.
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

float narrow_to_float(double value) noexcept {
  // Halfway between the largest float and the next power of two rounds up
  // to infinity; a plain conversion of anything beyond is undefined.
  constexpr double kOverflow = 0x1.ffffffp127;
  if (std::abs(value) >= kOverflow)
    return std::copysign(std::numeric_limits<float>::infinity(), static_cast<float>(value > 0 ? 1 : -1));
  // NaN also comes this way, because its comparison above is false.
  return static_cast<float>(value);
}

void write_f32(std::string& out, float value) {
  // Plain notation covers powers of ten from -6 to 12. The value stays a float, since its shortest
  // digits as a double would be longer: 0.1 would become 0.10000000149011612.
  write_float(out, value, -6, 12);
}
void write_f64(std::string& out, double value) {
  // So 1e15 is written as 1000000000000000.0 and 1e16 as 1e16; 0.00001 stays plain and the next
  // power down is 1e-6.
  write_float(out, value, -5, 15);
}

// Appends without clearing, so a caller can build a longer text. Members go out in stored order,
// repeated keys included.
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

// Lays out a text that must already be well-formed JSON. It works on bytes and does not parse, so
// numbers and escapes keep their spelling; only white space outside strings changes.
std::string pretty(std::string_view text) {
  std::string out;
  out.reserve(text.size() * 2);
  std::size_t depth = 0;
  // Reads depth when called, so depth must be changed first: a closing bracket then lines up with
  // the line that opened it.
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
        // Starts after the opening quote and ends on the closing one, which the outer loop then
        // steps past.
        std::size_t start = i++;
        while (i < text.size() && text[i] != '"') i += text[i] == '\\' ? 2 : 1;
        out.append(text.substr(start, i - start + 1));
        break;
      }
      case '{':
      case '[': {
        std::size_t next = i + 1;
        while (next < text.size() && is_space(text[next])) ++next;
        char close = c == '{' ? '}' : ']';
        // Keeps an empty container on one line, even when there was white space between its
        // brackets.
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

// Names a value for the "invalid type" errors. Scalars show their content, such as integer `5`;
// containers show only their shape, so the text does not grow with them.
std::string describe(View value) {
  const Node& node = value.node();
  std::string text;
  switch (node.kind) {
    case Kind::null: return "null";
    case Kind::boolean: return node.boolean ? "boolean `true`" : "boolean `false`";
    case Kind::u64:
      text = "integer `";
      write_u64(text, node.u64);
      text += '`';
      return text;
    case Kind::i64:
      text = "integer `";
      write_i64(text, node.i64);
      text += '`';
      return text;
    case Kind::f64:
      text = "floating point `";
      // write_f64 would print null for these. The parser refuses infinities, but a document filled
      // by assign may hold such a float.
      if (std::isnan(node.f64)) {
        text += "NaN";
      } else if (std::isinf(node.f64)) {
        text += node.f64 < 0 ? "-inf" : "inf";
      } else {
        write_f64(text, node.f64);
      }
      text += '`';
      return text;
    case Kind::string: {
      text = "string \"";
      for (char c : node.string()) {
        // Only the quote and the backslash are escaped; other characters, line feeds included,
        // appear as they are.
        if (c == '"' || c == '\\') text.push_back('\\');
        text.push_back(c);
      }
      text += '"';
      return text;
    }
    case Kind::array: return "sequence";
    case Kind::object: return "map";
  }
  return text;
}

}  // namespace lab::protocol::json
