#include "security/security_error.hpp"

#include <gtest/gtest.h>

namespace lab::security {
namespace {

TEST(SecurityError, DisplayCauseAndDebugByVariant) {
  const std::error_code not_found = std::make_error_code(std::errc::no_such_file_or_directory);
  struct Case {
    std::string_view name;
    SecurityError error;
    std::string display;
    std::optional<std::string> cause;
    std::string debug;
  };
  const Case cases[] = {
      {"wrong code", SecurityError::wrong_code(), "pairing code did not match", std::nullopt, "WrongCode"},
      {"pake", SecurityError::pake("CorruptMessage"), "pairing failed: CorruptMessage", std::nullopt,
       R"(Pake("CorruptMessage"))"},
      {"cert", SecurityError::cert("Invalid CSR signature"), "certificate error: Invalid CSR signature",
       "Invalid CSR signature", R"(Cert("Invalid CSR signature"))"},
      {"tls", SecurityError::tls("no certificate"), "TLS setup error: no certificate", "no certificate",
       R"(Tls("no certificate"))"},
      {"pem has no prefix", SecurityError::pem("the lab CA key cannot sign"), "the lab CA key cannot sign",
       std::nullopt, R"(Pem("the lab CA key cannot sign"))"},
      {"io", SecurityError::io(not_found), "file error: " + not_found.message(), not_found.message(),
       "Io(Os { code: " + std::to_string(not_found.value()) + ", message: \"" + not_found.message() + "\" })"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.error.display(), c.display);
    EXPECT_EQ(c.error.cause(), c.cause);
    EXPECT_EQ(c.error.debug(), c.debug);
  }
}

TEST(SecurityError, AlternateDebugFormIsIndentedAndEscaped) {
  EXPECT_EQ(SecurityError::pem("a \"b\"\n").debug(SecurityError::DebugForm::alternate),
            "Pem(\n    \"a \\\"b\\\"\\n\",\n)");
  EXPECT_EQ(SecurityError::wrong_code().debug(SecurityError::DebugForm::alternate), "WrongCode");
  const auto io = SecurityError::io(std::make_error_code(std::errc::permission_denied));
  EXPECT_EQ(io.debug(SecurityError::DebugForm::alternate),
            "Io(\n    Os {\n        code: " + std::to_string(EACCES) + ",\n        message: \"" +
                std::make_error_code(std::errc::permission_denied).message() + "\",\n    },\n)");
}

TEST(SecurityError, PassesThroughLabTryUnchanged) {
  const auto inner = []() -> SecurityResult<int> { return std::unexpected(SecurityError::pem("certificate: x")); };
  const auto outer = [&]() -> SecurityResult<int> {
    LAB_TRY(const int value, inner(), "read the certificate");
    return value + 1;
  };
  const auto result = outer();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), SecurityError::pem("certificate: x"));
}

TEST(SecurityError, ConvertsToBaseErrorWithItsKind) {
  EXPECT_EQ(SecurityError::io(std::make_error_code(std::errc::io_error)).to_error().code(), Errc::io);
  EXPECT_EQ(SecurityError::tls("x").to_error().code(), Errc::tls);
  const Error error = SecurityError::cert("Could not parse key pair").to_error();
  EXPECT_EQ(error.code(), Errc::security);
  EXPECT_EQ(error.detail(), "certificate error: Could not parse key pair");
}

}  // namespace
}  // namespace lab::security
