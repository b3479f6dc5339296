#include "base/text.hpp"

#include <gtest/gtest.h>
#include <unicode/uchar.h>

namespace lab::text {
namespace {

TEST(Text, TrimsUnicodeWhiteSpace) {
  struct Case {
    std::string_view in, want;
  };
  const Case cases[] = {
      {"  Lab 1\t\n", "Lab 1"},
      {"\u00a0Lab\u202f", "Lab"},
      {"\u0085\u2007x y\u3000", "x y"},
      {"\u200bx", "\u200bx"},  // zero-width space is not White_Space
      {"   ", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(trim_white_space(c.in), c.want);
  }
}

// The fixed list must be the White_Space property as ICU's data has it, code
// point by code point.
TEST(Text, WhiteSpaceIsTheUnicodeProperty) {
  int white = 0;
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    const bool want = u_isUWhiteSpace(static_cast<UChar32>(c)) != 0;
    if (want) ++white;
    if (is_white_space(c) != want) ADD_FAILURE() << "U+" << std::hex << static_cast<std::uint32_t>(c);
  }
  EXPECT_EQ(white, 25);
}

TEST(Text, CountsAndCutsCharacters) {
  EXPECT_EQ(char_count("abc"), 3u);
  EXPECT_EQ(char_count("é€😀"), 3u);
  EXPECT_EQ(char_count("\xff\xfe"), 2u);
  EXPECT_EQ(first_chars("é€😀x", 2), "é€");
  EXPECT_EQ(first_chars("ab", 5), "ab");
}

TEST(Text, ValidatesUtf8) {
  EXPECT_TRUE(is_valid_utf8("plain é 😀"));
  for (std::string_view bad : {"\xc0\xaf", "\xed\xa0\x80", "\xe2\x82", "\xf4\x90\x80\x80", "\x80"}) {
    EXPECT_FALSE(is_valid_utf8(bad));
  }
}

TEST(Text, LowerCasesWithTheRootLocale) {
  EXPECT_EQ(to_lower("LAB"), "lab");
  EXPECT_EQ(to_lower("\u0130"), "i\u0307");
  EXPECT_EQ(to_lower("ΣΑΣ"), "σας");
}

TEST(Text, LowerCasesAsciiLettersOnly) {
  // Bytes beside A-Z ('@', '[') and beyond ASCII stay as they are.
  EXPECT_EQ(ascii_lower("Content-TYPE @[Z]"), "content-type @[z]");
  EXPECT_EQ(ascii_lower("\u00c9T\u0130"), "\u00c9t\u0130");
  struct Case {
    std::string_view a, b;
    bool equal;
  };
  const Case cases[] = {
      {"_Lab._TCP", "_lab._tcp", true}, {"lab", "labs", false}, {"@", "`", false}, {"[", "{", false},
      {"\u00c9", "\u00e9", false},      {"", "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " / " + std::string(c.b));
    EXPECT_EQ(equal_ascii_case(c.a, c.b), c.equal);
  }
}

TEST(Text, HexRoundTrips) {
  const std::vector<std::uint8_t> bytes{0x00, 0xab, 0x10, 0xff};
  EXPECT_EQ(hex_encode(bytes), "00ab10ff");
  EXPECT_EQ(hex_decode("00AB10ff"), bytes);
  EXPECT_FALSE(hex_decode("abc"));
  EXPECT_FALSE(hex_decode("zz"));
}

TEST(Text, DebugQuotedEscapesWhatADebugFormShowsEscaped) {
  EXPECT_EQ(debug_quoted("plain"), R"("plain")");
  EXPECT_EQ(debug_quoted(std::string("a\"b\\c\n\r\t\0", 9)), R"("a\"b\\c\n\r\t\0")");
  EXPECT_EQ(debug_quoted("\x01\x1f\x7f"), R"("\u{1}\u{1f}\u{7f}")");
  EXPECT_EQ(debug_quoted("caf\xc3\xa9"), "\"caf\xc3\xa9\"");
}

}  // namespace
}  // namespace lab::text
