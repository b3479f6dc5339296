/*
 * Checks the digest text, the display and short forms and the validity window against fixed
 * expected values. A ManualClock supplies the time, so the results do not depend on when the tests
 * run.
 */
#include "security/fingerprint.hpp"

#include <gtest/gtest.h>

namespace lab::security {
namespace {

using namespace std::chrono;

TEST(Fingerprint, IsLowerCaseHexOfSha256) {
  // Published SHA-256 values for the empty input and "abc" pin the algorithm itself, and show that
  // an empty span is valid input.
  EXPECT_EQ(fingerprint({}), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  const std::uint8_t abc[] = {'a', 'b', 'c'};
  EXPECT_EQ(fingerprint(abc), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(Fingerprint, DisplayAndShortForms) {
  const std::string full = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
  const std::string upper = "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD";
  struct Case {
    std::string_view name;
    std::string input;
    std::string display;
    std::optional<std::string> short_form;
  };
  // Each input goes through both functions. The 31-digit row sits one below the limit: it still
  // has a display form, with a last group of three, but no short form.
  const Case cases[] = {
      {"full fingerprint", full, "ba78 16bf 8f01 cfea 4141 40de 5dae 2223", "ba7816bf8f01cfea414140de5dae2223"},
      {"upper case", upper, "BA78 16BF 8F01 CFEA 4141 40DE 5DAE 2223", "ba7816bf8f01cfea414140de5dae2223"},
      {"separators are skipped", "AB:CD:EF", "ABCD EF", std::nullopt},
      {"no hex digits", "xyz -:", "", std::nullopt},
      {"31 digits", full.substr(0, 31), "ba78 16bf 8f01 cfea 4141 40de 5dae 222", std::nullopt},
      {"display form read back", "ba78 16bf 8f01 cfea 4141 40de 5dae 2223", "ba78 16bf 8f01 cfea 4141 40de 5dae 2223",
       "ba7816bf8f01cfea414140de5dae2223"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(fingerprint_display(c.input), c.display);
    EXPECT_EQ(fingerprint_short(c.input), c.short_form);
  }
  // 32 digits and 7 spaces between 8 groups make 39.
  EXPECT_EQ(fingerprint_display(full).size(), 39U);
}

TEST(ValidityWindow, StartsAnHourBackAndRunsWholeDays) {
  // 2026-03-01 00:30:00 UTC
  const auto at = sys_days(year(2026) / March / 1) + minutes(30);
  const ManualClock clock(static_cast<std::uint64_t>(duration_cast<milliseconds>(at.time_since_epoch()).count()));
  const ValidityWindow window = validity_window(365, clock);
  // One hour before 00:30 crosses both midnight and the end of the month.
  EXPECT_EQ(window.not_before, sys_days(year(2026) / February / 28) + hours(23) + minutes(30));
  // No 29 February lies between the two dates, so 365 days end on the same calendar day.
  EXPECT_EQ(window.not_after, sys_days(year(2027) / March / 1) + minutes(30));
}

}  // namespace
}  // namespace lab::security
