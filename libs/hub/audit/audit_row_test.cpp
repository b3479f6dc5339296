/*
 * Checks the exact text that a row is hashed over, then its hash against a second SHA-256 path, so
 * that a mistake shared with the code under test cannot hide. The filter normalization is tested
 * here too.
 */
#include "hub/audit/audit_row.hpp"

#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <string>

#include "hub/audit/audit_filter.hpp"

namespace lab::hub::audit {
namespace {

// SHA-256 through OpenSSL's EVP interface, written as lower-case hex here
// and not by the code under test.
std::string sha256_hex(const std::string& text) {
  // EVP_Digest reports how many bytes it wrote; only those are turned into hex, not the whole
  // buffer.
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EXPECT_EQ(EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr), 1);
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) {
    static constexpr char kDigits[] = "0123456789abcdef";
    // The high four bits come first: the byte 0x1F gives "1" and then "f".
    hex += kDigits[digest[i] >> 4];
    hex += kDigits[digest[i] & 0xF];
  }
  return hex;
}

TEST(AuditRow, HashOfTheDocumentedExample) {
  // The row leaves sent, ok and detail at their defaults, which appear in the text as 0, 0 and
  // null.
  const AuditRow row{.at = 1'700'000'000'000, .actor = "Ann (admin)", .action = "setup", .targets = "Lab"};
  const std::string want_input = R"json(["genesis",1700000000000,"Ann (admin)","setup","Lab",0,0,null])json";
  EXPECT_EQ(audit_hash_input(kGenesis, row), want_input);
  EXPECT_EQ(audit_hash(kGenesis, row), sha256_hex(want_input));
  EXPECT_EQ(audit_hash(kGenesis, row).size(), 64u);
}

TEST(AuditRow, HashInputEscaping) {
  struct Case {
    const char* name;
    std::optional<std::string> detail;
    const char* written;
  };
  // Each case gives a detail and the JSON it must become, quotes included; the last two keep empty
  // and absent apart.
  const Case cases[] = {
      {"quote", "say \"hi\"", R"("say \"hi\"")"},
      {"backslash", "a\\b", R"("a\\b")"},
      {"named controls", std::string("\b\f\n\r\t"), R"("\b\f\n\r\t")"},
      {"other controls", std::string("\x01\x1f", 2), R"("\u0001\u001f")"},
      {"NUL", std::string(1, '\0'), R"("\u0000")"},
      {"slash, DEL and non-ASCII raw",
       "a/b\x7f"
       "é€",
       "\"a/b\x7f"
       "é€\""},
      {"empty detail", "", R"("")"},
      {"no detail", std::nullopt, "null"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const AuditRow row{
        .at = 5, .actor = "Login", .action = "lockout", .targets = "Ann", .sent = 1, .ok = 2, .detail = c.detail};
    // Only the detail varies, so a mismatch points at its escaping.
    const std::string want = std::string(R"(["prev",5,"Login","lockout","Ann",1,2,)") + c.written + "]";
    EXPECT_EQ(audit_hash_input("prev", row), want);
    EXPECT_EQ(audit_hash("prev", row), sha256_hex(want));
  }
}

TEST(AuditFilter, FilterText) {
  EXPECT_EQ(filter_text(std::nullopt), std::nullopt);
  EXPECT_EQ(filter_text(""), std::nullopt);
  EXPECT_EQ(filter_text("   "), std::nullopt);
  // U+00A0 and U+2007 are white space outside ASCII, so a trim of plain spaces would keep them.
  EXPECT_EQ(filter_text("\u00a0\u2007"), std::nullopt);
  EXPECT_EQ(filter_text(" Ann"), " Ann");  // kept untrimmed
  EXPECT_EQ(filter_text("Ann"), "Ann");
}

}  // namespace
}  // namespace lab::hub::audit
