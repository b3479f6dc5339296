/*
 * Pins down the exact behaviour of the JSON reader and writers by comparing whole strings: error
 * texts with their place, number kinds, unescaped bytes and written output. Most tests are tables
 * whose rows are run in one loop, with a trace label so that a failure names its row. Reading is
 * checked both through owned values and through a document whose views point into it. Several
 * cases write a parsed value again and expect the source text back, so they depend on reader and
 * writer together. No state is shared between tests.
 */
#include "protocol/json.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace lab::protocol::json {
namespace {

// One row of the refusal table. The input is an owning string because some rows are built by
// repetition, while the name and the wanted text are views of literals.
struct ErrorCase {
  std::string_view name;
  std::string input;
  std::string_view want;
};

// Folds both outcomes into one string, so that a text accepted by mistake fails the comparison
// with "ok: " and what was read, instead of dereferencing an error that is not there.
std::string parse_error(std::string_view text) {
  auto value = parse(text);
  return value ? "ok: " + write(*value) : value.error();
}

TEST(JsonParse, RefusesMalformedTextWithPlace) {
  const ErrorCase cases[] = {
      {"empty", "", "EOF while parsing a value at line 1 column 0"},
      {"only space", "  \n ", "EOF while parsing a value at line 2 column 1"},
      {"bad start", "x", "expected value at line 1 column 1"},
      {"plus", "+1", "expected value at line 1 column 1"},
      {"open list", "[", "EOF while parsing a list at line 1 column 1"},
      {"list after element", "[1", "EOF while parsing a list at line 1 column 2"},
      {"list after comma", "[1,", "EOF while parsing a value at line 1 column 3"},
      {"list trailing comma", "[1,]", "trailing comma at line 1 column 4"},
      {"list missing comma", "[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"list leading comma", "[,1]", "expected value at line 1 column 2"},
      {"open object", "{", "EOF while parsing an object at line 1 column 1"},
      {"key not string", "{1:2}", "key must be a string at line 1 column 2"},
      {"after key", "{ \"a\"", "EOF while parsing an object at line 1 column 5"},
      {"missing colon", "{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"after colon", "{\"a\":", "EOF while parsing a value at line 1 column 5"},
      {"object missing comma", "{\"a\":1 1", "expected `,` or `}` at line 1 column 8"},
      {"object after comma", "{\"a\":1,", "EOF while parsing a value at line 1 column 7"},
      {"object trailing comma", "{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"second key not string", "{\"a\":1,2:3}", "key must be a string at line 1 column 8"},
      {"trailing", "[]a", "trailing characters at line 1 column 3"},
      {"trailing after space", "{} \n x", "trailing characters at line 2 column 2"},
      {"short ident", "tru", "EOF while parsing a value at line 1 column 3"},
      {"wrong ident", "nul1", "expected ident at line 1 column 4"},
      {"leading zero", "00", "invalid number at line 1 column 2"},
      {"negative leading zero", "-01", "invalid number at line 1 column 3"},
      {"lone minus", "-", "EOF while parsing a value at line 1 column 1"},
      {"minus letter", "-a", "invalid number at line 1 column 2"},
      {"point at end", "1.", "EOF while parsing a value at line 1 column 2"},
      {"point letter", "1.a", "invalid number at line 1 column 3"},
      {"point exponent", "1.e1", "invalid number at line 1 column 3"},
      {"exponent at end", "1e", "EOF while parsing a value at line 1 column 2"},
      {"exponent sign at end", "1e+", "EOF while parsing a value at line 1 column 3"},
      {"exponent letter", "1ex", "invalid number at line 1 column 3"},
      {"huge exponent", "100e777777777777777777777777777", "number out of range at line 1 column 14"},
      {"huge", "1e400", "number out of range at line 1 column 5"},
      {"huge integer", "1" + std::string(309, '0'), "number out of range at line 1 column 310"},
      {"open string", "\"abc", "EOF while parsing a string at line 1 column 4"},
      {"raw line feed", "[\"a\nb\"]",
       "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
      {"raw unit separator", "\"\x1f\"",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 2"},
      {"bad escape", "\"\\x\"", "invalid escape at line 1 column 3"},
      {"bad hex", "\"\\u12g4\"", "invalid escape at line 1 column 7"},
      {"short hex", "\"\\u12\"", "EOF while parsing a string at line 1 column 6"},
      {"lone trailing surrogate", "\"\\udc00\"", "lone leading surrogate in hex escape at line 1 column 7"},
      {"lone leading surrogate", "\"\\ud800\"", "unexpected end of hex escape at line 1 column 8"},
      {"leading surrogate then text", "\"\\ud800ab\"", "unexpected end of hex escape at line 1 column 8"},
      {"leading surrogate then escape", "\"\\ud800\\n\"", "unexpected end of hex escape at line 1 column 9"},
      {"two leading surrogates", "\"\\uD83C\\uFFFF\"", "lone leading surrogate in hex escape at line 1 column 13"},
      {"invalid utf-8", "[\"a\xff\"]", "invalid unicode code point at line 1 column 5"},
      {"encoded surrogate", "\"\xed\xa0\x80\"", "invalid unicode code point at line 1 column 5"},
      {"depth 129", std::string(129, '['), "recursion limit exceeded at line 1 column 129"},
      {"depth 129 objects", std::string(128, '[') + "{", "recursion limit exceeded at line 1 column 129"},
  };
  for (const auto& c : cases) {
    // All rows share one expectation, so the row's name has to come from the trace.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parse_error(c.input), c.want);
  }
}

// The deepest nesting that is accepted; the refusal table holds the other side of the limit at
// 129. The innermost list is empty, so the compact writer gives back exactly the same brackets.
TEST(JsonParse, AcceptsNestingOf128) {
  std::string text = std::string(128, '[') + std::string(128, ']');
  EXPECT_EQ(parse_error(text), "ok: " + text);
}

// An integer that fits is u64, or i64 when it has a minus; one that fits neither becomes f64
// instead of an error. A fraction or an exponent makes the number f64 even when its value is
// whole, as in 1e2.
TEST(JsonParse, ClassifiesNumbers) {
  struct Case {
    std::string_view input;
    Kind kind;
  };
  // The limits stand in pairs, one value that just fits and the next that does not. Two rows of
  // twenty digits end differently: 10000000000000000000 fits in 64 bits and 99999999999999999999
  // does not, so the digit count alone cannot decide. Minus zero is f64 because an integer has no
  // negative zero.
  const Case cases[] = {
      {"0", Kind::u64},
      {"18446744073709551615", Kind::u64},
      {"18446744073709551616", Kind::f64},
      {"9999999999999999999", Kind::u64},
      {"10000000000000000000", Kind::u64},
      {"99999999999999999999", Kind::f64},
      {"-1", Kind::i64},
      {"-9223372036854775808", Kind::i64},
      {"-9223372036854775809", Kind::f64},
      {"-0", Kind::f64},
      {"1.0", Kind::f64},
      {"1e2", Kind::f64},
      {"1E-2", Kind::f64},
      {"0.5", Kind::f64},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    auto value = parse(c.input);
    // Stops here on a refusal, since the next line dereferences the value.
    ASSERT_TRUE(value.has_value()) << value.error();
    EXPECT_EQ(value->kind(), c.kind);
  }
  EXPECT_EQ(parse("18446744073709551615")->as_u64(), std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(parse("-9223372036854775808")->as_i64(), std::numeric_limits<std::int64_t>::min());
  // Minus zero compares equal to zero, so only the sign bit can show that the minus was kept.
  EXPECT_TRUE(std::signbit(parse("-0")->as_f64()));
  EXPECT_EQ(parse("18446744073709551616")->as_f64(), 18446744073709551616.0);
  // Too small is not an error, unlike too large: 1e-400 reads as zero while 1e400 is refused. A
  // zero also stays zero under a huge positive exponent.
  EXPECT_EQ(parse("1e-400")->as_f64(), 0.0);
  EXPECT_EQ(parse("0e999999999999")->as_f64(), 0.0);
  EXPECT_EQ(parse("0.1")->as_f64(), 0.1);
}

// The first nineteen digits are taken without an overflow check: every
// length, with what may end a number right after it, reads the same value.
TEST(JsonParse, ReadsIntegersOfEveryLength) {
  // The cases take the last digits of this number, so length 3 reads 219. All nineteen digits
  // together still fit in 64 unsigned bits.
  const std::string digits = "9876543219876543219";  // no zero: none may lead
  for (std::size_t length = 1; length <= 19; ++length) {
    for (std::string_view after : {"", "]", ".5]", "e1]", " ]", "x]"}) {
      const std::string number = digits.substr(digits.size() - length);
      // With nothing after it the number is the whole text and the end of the input stops it. The
      // other endings close a list, so they need the opening bracket.
      const std::string text = after.empty() ? number : "[" + number + std::string(after);
      SCOPED_TRACE(text);
      auto value = parse(text);
      if (after == "x]") {
        ASSERT_FALSE(value.has_value());
        // The letter does not spoil the number itself; it is refused as a missing comma. Its
        // column is the bracket, the digits and the letter: for length 3, 1 + 3 + 1 = 5.
        EXPECT_EQ(value.error(), "expected `,` or `]` at line 1 column " + std::to_string(length + 2));
        continue;
      }
      ASSERT_TRUE(value.has_value()) << value.error();
      // A reference into the parsed value, which lives until the end of this round.
      const Value& read = after.empty() ? *value : value->as_array().front();
      if (after == ".5]" || after == "e1]") {
        // The first two characters are the part that belongs to the number, without the bracket:
        // 219 and ".5]" are compared with 219.5.
        EXPECT_EQ(read.as_f64(), std::stod(number + std::string(after.substr(0, 2))));
      } else {
        EXPECT_EQ(read.as_u64(), std::stoull(number));
      }
    }
  }
}

// Covers the short escapes, hex digits in both cases, a surrogate pair, an escaped NUL and
// unescaped UTF-8. The pair d83d de00 combines as 0x10000 + (0x3d << 10) + 0x200 = 0x1f600, which
// takes four bytes in UTF-8.
TEST(JsonParse, UnescapesStrings) {
  auto value = parse(R"(["a\"b\\c\/d\b\f\n\r\t", "\u00e9\u00E9", "\ud83d\ude00", "\u0000", "plain é"])");
  ASSERT_TRUE(value.has_value()) << value.error();
  const auto& array = value->as_array();
  EXPECT_EQ(array[0].as_string(), "a\"b\\c/d\b\f\n\r\t");
  EXPECT_EQ(array[1].as_string(), "\xc3\xa9\xc3\xa9");
  EXPECT_EQ(array[2].as_string(), "\xf0\x9f\x98\x80");
  // Built by count, because a plain literal holding a NUL would be taken as an empty string.
  EXPECT_EQ(array[3].as_string(), std::string(1, '\0'));
  EXPECT_EQ(array[4].as_string(), "plain \xc3\xa9");
}

// Strings are scanned 16 and 8 bytes at a time, then byte by byte near the
// end of the text: whatever ends the plain run of a string is found at
// every place in it, and the writer escapes it wherever it stands.
TEST(JsonParse, FindsWhatEndsAPlainRunWhereverItStands) {
  // An empty error text marks a row that must be accepted; the loop chooses its checks by that.
  struct Case {
    std::string_view name;
    std::string_view inner;  // as written in the text
    std::string_view value;  // as read; empty for an error
    std::string_view error;  // the error text, followed by its place
  };
  const Case cases[] = {
      {"escape", R"(\n)", "\n", ""},
      {"quote escape", R"(\")", "\"", ""},
      {"two-byte letter", "\xc3\xa9", "\xc3\xa9", ""},
      {"space and DEL are plain", " \x7f", " \x7f", ""},
      {"control byte", "\x1f", "", "control character (\\u0000-\\u001F) found while parsing a string"},
      {"NUL byte", std::string_view("\0", 1), "", "control character (\\u0000-\\u001F) found while parsing a string"},
      {"lone continuation byte", "\x80", "", "invalid unicode code point"},
      {"byte 0xFF", "\xff", "", "invalid unicode code point"},
  };
  // Forty plain bytes are enough for two steps of 16 and one of 8, so the special byte meets each
  // position within a wide step.
  constexpr std::size_t kRun = 40;
  for (const auto& c : cases) {
    for (std::size_t at = 0; at <= kRun; ++at) {
      // Spaces behind the closing quote change how far the string is from the end of the text, and
      // with it whether the same place is reached by a wide step or byte by byte.
      for (std::size_t after : {0, 5, 20}) {
        SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(at) + ", " + std::to_string(after) + " bytes after");
        const std::string before(at, 'a');
        // The filler before and behind adds up to the same length, so moving the special part
        // never changes the size of the text.
        const std::string behind(kRun - at, 'b');
        const std::string text = "\"" + before + std::string(c.inner) + behind + "\"" + std::string(after, ' ');
        auto value = parse(text);
        if (c.error.empty()) {
          ASSERT_TRUE(value.has_value()) << value.error();
          const std::string read = before + std::string(c.value) + behind;
          EXPECT_EQ(value->as_string(), read);
          // Only the trailing spaces are dropped. This works because the accepted rows are spelled
          // as the writer spells them: short escapes for line feed and quote, raw bytes for the
          // letter and DEL.
          EXPECT_EQ(write(*value), text.substr(0, text.size() - after));
          continue;
        }
        ASSERT_FALSE(value.has_value());
        // A control byte is refused where it stands, bad UTF-8 after the
        // closing quote.
        const std::size_t column = c.error.starts_with("control") ? at + 2 : text.size() - after;
        // With three letters in front, a control byte is the fifth byte: quote, three letters,
        // itself. A bad UTF-8 byte is reported at column 43 wherever it stands, that is 1 + 40 + 1
        // + 1, because validation waits for the end of the string.
        EXPECT_EQ(value.error(), std::string(c.error) + " at line 1 column " + std::to_string(column));
      }
    }
  }
}

// Sizes up to 20 take the comparison through short texts and past 16 bytes. For each size one byte
// at a time is changed, so a position that is skipped or compared twice in place of another shows
// up.
TEST(JsonText, SameTextComparesEveryByte) {
  for (std::size_t size = 0; size <= 20; ++size) {
    const std::string text(size, 'k');
    // The copy has its own storage, so equal addresses cannot make the comparison succeed.
    EXPECT_TRUE(detail::same_text(text, std::string(text))) << size;
    // Same beginning, one byte more: the lengths must count too.
    EXPECT_FALSE(detail::same_text(text, text + "k")) << size;
    for (std::size_t at = 0; at < size; ++at) {
      std::string other = text;
      other[at] = 'j';
      EXPECT_FALSE(detail::same_text(text, other)) << size << " differing at " << at;
    }
  }
}

// An object is a sequence of members, not a map. Repeated keys are all kept and written back, and
// a lookup by key gives the first of them.
TEST(JsonParse, KeepsMembersInOrderWithRepeats) {
  auto value = parse(R"({"b":1,"a":2,"b":3})");
  ASSERT_TRUE(value.has_value());
  const auto& object = value->as_object();
  ASSERT_EQ(object.size(), 3U);
  EXPECT_EQ(object[0].key, "b");
  EXPECT_EQ(object[2].value, Value(3));
  EXPECT_EQ(*value->find("b"), Value(1));
  EXPECT_EQ(write(*value), R"({"b":1,"a":2,"b":3})");
}

// Strings with escapes are unescaped into the document's own buffer; views
// of earlier strings must survive later ones.
TEST(JsonDocument, KeepsEveryStringValid) {
  std::string text = "[";
  // Each element holds an escape, so each is unescaped into the shared buffer. Had that buffer
  // moved while growing, the pointers stored for earlier elements would dangle; the number at the
  // end tells the elements apart.
  for (int k = 0; k < 200; ++k) text += (k > 0 ? "," : "") + std::string(R"("x\ty)") + std::to_string(k) + "\"";
  text += "]";
  Document document;
  ASSERT_TRUE(document.parse(text).has_value());
  int k = 0;
  for (View element : document.root().elements()) {
    EXPECT_EQ(element.as_string(), "x\ty" + std::to_string(k));
    ++k;
  }
  // Without this count an empty or shortened list would pass the loop unnoticed.
  EXPECT_EQ(k, 200);
}

TEST(JsonDocument, ViewsWalkMembers) {
  Document document;
  ASSERT_TRUE(document.parse(R"({"a":[1,{"b":null}],"c":"d"})").has_value());
  View root = document.root();
  EXPECT_EQ(root.size(), 2U);
  auto c = root.find("c");
  ASSERT_TRUE(c.has_value());
  EXPECT_EQ(c->as_string(), "d");
  EXPECT_FALSE(root.find("z").has_value());
  std::string keys;
  // The size of a view depends on its kind: elements for the list, bytes for the string, hence 2
  // and 1.
  for (auto [key, value] : root.members()) keys += std::string(key) + ":" + std::to_string(value.size()) + ";";
  EXPECT_EQ(keys, "a:2;c:1;");
  EXPECT_EQ(write(root.to_value()), R"({"a":[1,{"b":null}],"c":"d"})");
}

TEST(JsonWrite, EscapesExactlyQuoteBackslashAndControls) {
  std::string out;
  // The spaces after the hex escapes are needed: in C++ a hex escape runs on through every hex
  // digit, so a following b or f would be swallowed.
  write_string(out, "q\" b\\ n\n t\t u\x01 e\x1b b\b f\f r\r / \x7f \xc3\xa9");
  // The expected text leaves the raw literal for its last bytes, since DEL and the two-byte letter
  // must appear unescaped and a raw literal cannot spell them in hex.
  EXPECT_EQ(out, R"("q\" b\\ n\n t\t u\u0001 e\u001b b\b f\f r\r / )"
                 "\x7f \xc3\xa9\"");
  out.clear();
  write_string(out, std::string(1, '\0'));
  EXPECT_EQ(out, R"("\u0000")");
}

// Digits must be the shortest for a float, not for the double it widens to: 37.3F would otherwise
// come out as 37.29999923706055.
TEST(JsonWrite, WritesFloat32ByTheShortestRule) {
  struct Case {
    float value;
    std::string_view want;
  };
  // Plain notation covers powers of ten from -6 to 12, so 1e12 and 1.5e-6 are written out while
  // 1e13 and 1.5e-7 take the exponent form. Whole numbers keep ".0", and what JSON cannot express
  // becomes null.
  const Case cases[] = {
      {0.0F, "0.0"},
      {-0.0F, "-0.0"},
      {12.5F, "12.5"},
      {3.0F, "3.0"},
      {100.0F, "100.0"},
      {0.05F, "0.05"},
      {1e20F, "1e20"},
      {1.5e-7F, "1.5e-7"},
      {37.3F, "37.3"},
      {-2.25F, "-2.25"},
      {1e12F, "1000000000000.0"},
      {1e13F, "1e13"},
      {1.5e-6F, "0.0000015"},
      {1.25e13F, "1.25e13"},
      {0.1F, "0.1"},
      {16777216.0F, "16777216.0"},
      {3.4028235e38F, "3.4028235e38"},
      {1e-45F, "1e-45"},
      {std::numeric_limits<float>::quiet_NaN(), "null"},
      {std::numeric_limits<float>::infinity(), "null"},
      {-std::numeric_limits<float>::infinity(), "null"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    std::string out;
    write_f32(out, c.value);
    EXPECT_EQ(out, c.want);
  }
}

// The plain range differs from that of floats: it runs from -5 to 15, so 0.000001 already turns
// into 1e-6 here while 1e15 is still written out.
TEST(JsonWrite, WritesFloat64ByTheShortestRule) {
  struct Case {
    double value;
    std::string_view want;
  };
  const Case cases[] = {
      {1.0, "1.0"},           {100.0, "100.0"},
      {0.1, "0.1"},           {1e15, "1000000000000000.0"},
      {1e16, "1e16"},         {1.8446744073709552e19, "1.8446744073709552e19"},
      {0.00001, "0.00001"},   {0.000001, "1e-6"},
      {-1.5e-7, "-1.5e-7"},   {37.3, "37.3"},
      {std::nan(""), "null"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    std::string out;
    write_f64(out, c.value);
    EXPECT_EQ(out, c.want);
  }
}

// The same value is written both ways. The empty object and the empty list stay on one line in the
// pretty form, and members keep the order in which they were given.
TEST(JsonWrite, WritesValuesCompactAndPretty) {
  Value value(Value::Object{
      {"name", "Lab 1"},
      {"count", 3},
      {"delta", -4},
      {"ratio", 0.5},
      {"tags", Value::Array{"a", nullptr, true}},
      {"empty", Value::Object{}},
      {"none", Value::Array{}},
  });
  EXPECT_EQ(write(value),
            R"({"name":"Lab 1","count":3,"delta":-4,"ratio":0.5,"tags":["a",null,true],"empty":{},"none":[]})");
  EXPECT_EQ(write_pretty(value),
            "{\n"
            "  \"name\": \"Lab 1\",\n"
            "  \"count\": 3,\n"
            "  \"delta\": -4,\n"
            "  \"ratio\": 0.5,\n"
            "  \"tags\": [\n"
            "    \"a\",\n"
            "    null,\n"
            "    true\n"
            "  ],\n"
            "  \"empty\": {},\n"
            "  \"none\": []\n"
            "}");
  // Strings keep their bytes, brackets and commas inside them included.
  EXPECT_EQ(pretty(R"(["a,{b}\"[c]:"])"), "[\n  \"a,{b}\\\"[c]:\"\n]");
}

}  // namespace
}  // namespace lab::protocol::json
