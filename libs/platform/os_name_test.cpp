/*
 * Checks the two naming rules on fixed texts, and os_name only for a non-empty answer, since its
 * value depends on the machine running the test. The Windows rule takes plain strings, so its
 * cases run here too.
 */
#include "platform/os_name.hpp"

#include <gtest/gtest.h>

namespace lab::platform {
namespace {

TEST(WindowsOsName, ProductNameAndBuildNumber) {
  struct Case {
    std::string_view name;
    std::optional<std::string_view> product, build;
    std::string_view want;
  };
  // 22000 is the first build that counts as 11. "22000a" must not be read as 22000, and "Windows
  // 10" without a following space is left as it is even at build 22631.
  const Case kCases[] = {
      {.name = "Windows 10 before 22000", .product = "Windows 10 Pro", .build = "19045", .want = "Windows 10 Pro"},
      {.name = "Windows 10 from build 22000", .product = "Windows 10 Pro", .build = "22000", .want = "Windows 11 Pro"},
      {.name = "later build", .product = "Windows 10 Education", .build = "26100", .want = "Windows 11 Education"},
      {.name = "build that does not read", .product = "Windows 10 Pro", .build = "22000a", .want = "Windows 10 Pro"},
      {.name = "no build number", .product = "Windows 10 Pro", .build = std::nullopt, .want = "Windows 10 Pro"},
      {.name = "no space after 10", .product = "Windows 10", .build = "22631", .want = "Windows 10"},
      {.name = "another product", .product = "Windows Server 2022", .build = "22000", .want = "Windows Server 2022"},
      {.name = "no product name", .product = std::nullopt, .build = "22631", .want = "Windows"},
  };
  for (const auto& c : kCases) {
    // Names the failing row, as all rows share one expectation.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(windows_os_name(c.product, c.build), c.want);
  }
}

TEST(OsRelease, PrettyName) {
  EXPECT_EQ(
      os_release_pretty_name("NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nID=debian\n"),
      std::optional<std::string>("Debian GNU/Linux 12 (bookworm)"));
  // The carriage return has to go before the quotes are matched, or the closing quote would not be
  // last.
  EXPECT_EQ(os_release_pretty_name("PRETTY_NAME='Lab OS'\r\n"), std::optional<std::string>("Lab OS"));
  EXPECT_EQ(os_release_pretty_name("PRETTY_NAME=\"Say \\\"hi\\\"\"\n"), std::optional<std::string>("Say \"hi\""));
  EXPECT_EQ(os_release_pretty_name("PRETTY_NAME=Plain\n"), std::optional<std::string>("Plain"));
  EXPECT_EQ(os_release_pretty_name("NAME=Debian\n"), std::nullopt);
  EXPECT_FALSE(os_name().empty());
}

}  // namespace
}  // namespace lab::platform
