/*
 * Checks how an Error gathers context on its way up and how its text is laid out. Small functions
 * use LAB_TRY and LAB_CHECK as ordinary callers would, and the tests look at the error that comes
 * out or build one by hand with with().
 */
#include "base/error.hpp"

#include <gtest/gtest.h>

namespace lab {
namespace {

Result<int> parse_digit(char c) {
  if (c < '0' || c > '9') return fail(Errc::invalid_input, "not a digit");
  return c - '0';
}

Result<int> sum_two(char a, char b) {
  LAB_TRY(int x, parse_digit(a), "read the first digit");
  // The macro expands to plain statements, so x and y stay in scope; its temporaries are named by
  // line number, so two uses need separate lines.
  LAB_TRY(int y, parse_digit(b), "read the second digit");
  return x + y;
}

Result<> check_digit(char c) {
  // The digit is thrown away; only an error passes on, from a Result<int> into a Result<>.
  LAB_CHECK(parse_digit(c), "check");
  return {};
}

TEST(Error, TryPropagatesWithContext) {
  ASSERT_EQ(sum_two('2', '3').value(), 5);
  const auto failed = sum_two('2', 'x');
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().code(), Errc::invalid_input);
  EXPECT_EQ(failed.error().describe(), "read the second digit: not a digit");
  EXPECT_TRUE(failed.error().mentions("not a digit"));
  // The first digit parsed, so its context was never added.
  EXPECT_FALSE(failed.error().mentions("read the first digit"));
}

TEST(Error, ContextChainsOutermostFirst) {
  Error e(Errc::io, "disk full");
  e.with("write hub.db").with("start the hub");
  EXPECT_EQ(e.describe(), "start the hub: write hub.db: disk full");
  EXPECT_EQ(errc_name(e.code()), "io");
}

TEST(Error, CheckReturnsTheError) {
  EXPECT_TRUE(check_digit('1'));
  EXPECT_EQ(check_digit('a').error().describe(), "check: not a digit");
}

TEST(Error, ReportShowsTheCausesBelowTheTopMessage) {
  struct Case {
    const char* name;
    Error error;
    std::string want;
  };
  // The rows give chains of one, two and three messages, the points where report() changes its
  // layout.
  const Case cases[] = {
      {"no cause", Error(Errc::io, "disk full"), "disk full"},
      {"one cause",
       Error(Errc::io, "Connection refused (os error 111)").with("could not reach the hub at 1.2.3.4:7401"),
       "could not reach the hub at 1.2.3.4:7401\n\nCaused by:\n    Connection refused (os error 111)"},
      {"two causes", Error(Errc::io, "Permission denied").with("creating /x").with("reading /y"),
       "reading /y\n\nCaused by:\n    0: creating /x\n    1: Permission denied"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.error.report(), c.want);
  }
}

}  // namespace
}  // namespace lab
