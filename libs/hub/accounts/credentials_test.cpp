/*
 * Runs a table of name and PIN pairs through check_credentials, comparing the exact message, then
 * checks the name comparison and the actor text directly. Rows sit on both sides of each length
 * limit and use two-byte letters, so a count of bytes instead of characters would fail.
 */
#include "hub/accounts/credentials.hpp"

#include <gtest/gtest.h>

#include <string>

namespace lab::hub::accounts {
namespace {

std::string repeat(std::string_view s, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += s;
  return out;
}

TEST(CheckCredentials, RulesInOrder) {
  constexpr std::string_view kName = "Enter a name of up to 40 characters.";
  constexpr std::string_view kShort = "Use a PIN or password of at least 6 characters.";
  constexpr std::string_view kLong = "Use at most 64 characters.";
  constexpr std::string_view kEasy = "That PIN is too easy to guess.";
  struct Case {
    std::string label;
    // Owned strings, because check_credentials takes views and many rows are built from
    // temporaries of `repeat`.
    std::string name;
    std::string pin;
    std::optional<std::string_view> want;
  };
  // The first row is 43 characters untrimmed, so it passes only if U+00A0 is trimmed along with
  // the spaces. "éü" 32 times is 64 characters in 128 bytes. "  12  " has 6 characters but would
  // have 2 if trimmed.
  const Case cases[] = {
      {"40 characters after trimming", "  " + repeat("é", 40) + "\u00a0", "1357924", std::nullopt},
      {"41 characters", repeat("a", 41), "1357924", kName},
      {"spaces only", "   ", "1357924", kName},
      {"empty name, short PIN: the name's rule first", "", "1", kName},
      {"5 characters", "Ann", "13579", kShort},
      {"6 characters of 2 bytes each", "Ann", repeat("é", 5) + "ü", std::nullopt},
      {"5 characters of 2 bytes each (10 bytes)", "Ann", repeat("ü", 4) + "é", kShort},
      {"64 characters", "Ann", repeat("ab", 32), std::nullopt},
      {"65 characters", "Ann", repeat("ab", 32) + "c", kLong},
      {"64 characters of 2 bytes each", "Ann", repeat("éü", 32), std::nullopt},
      {"all one letter", "Ann", "aaaaaa", kEasy},
      {"all one non-ASCII letter", "Ann", repeat("ß", 7), kEasy},
      {"000000", "Ann", "000000", kEasy},
      {"123456", "Ann", "123456", kEasy},
      {"654321", "Ann", "654321", kEasy},
      {"1234567", "Ann", "1234567", std::nullopt},
      {"not trimmed: spaces count", "Ann", "  12  ", std::nullopt},
  };
  for (const Case& c : cases) {
    // Names the row in a failure message; the loop goes on to the remaining rows.
    SCOPED_TRACE(c.label);
    EXPECT_EQ(check_credentials(c.name, c.pin), c.want);
  }
}

TEST(Accounts, NamesAndActors) {
  EXPECT_TRUE(same_account_name("ANN", "ann"));
  EXPECT_FALSE(same_account_name("Ann", "Anna"));
  EXPECT_FALSE(same_account_name("ÄNN", "änn"));  // ASCII letters only
  EXPECT_EQ(actor_text("Ann", protocol::Role::admin), "Ann (admin)");
}

}  // namespace
}  // namespace lab::hub::accounts
