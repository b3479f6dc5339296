/*
 * Drives the lockout with made-up times passed as `now`, so locks, windows and quiet days pass
 * without waiting. Most tests bring a key to its lock with five_wrong and then probe one
 * millisecond on either side of a limit. Each test makes its own WrongPinFailures, so no record
 * carries over from one to another.
 */
#include "hub/accounts/wrong_pins.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lab::hub::accounts {
namespace {

// Far from zero, as a wall clock is. Starting near 0, a new record's zero window start would look
// like an open window.
constexpr std::uint64_t kT0 = 1'700'000'000'000;
constexpr std::uint64_t kMinute = 60'000;
const FailureOutcome kCounted{FailureKind::counted, 0};

IpAddress ip(const std::string& text) {
  auto parsed = IpAddress::parse(text);
  EXPECT_TRUE(parsed) << text;
  // A text that does not parse marks the test as failed but lets it run on with a default address.
  return parsed.value_or(IpAddress{});
}

// Four counted wrong PINs at `start`, +1, +2, +3 ms; the fifth at +4 ms.
FailureOutcome five_wrong(WrongPinFailures& failures, std::string_view name, const IpAddress& from,
                          std::uint64_t start) {
  // The key must be unlocked and have no count in an open window, or the lock would come before
  // the fifth attempt. The lock then starts at start + 4.
  for (std::uint64_t i = 0; i < 4; ++i) EXPECT_EQ(failures.record_failure(name, from, start + i), kCounted);
  return failures.record_failure(name, from, start + 4);
}

TEST(WrongPins, FiveWrongLockForFiveMinutes) {
  WrongPinFailures failures;
  const IpAddress lab = ip("127.0.0.1");
  const FailureOutcome lock = five_wrong(failures, "Ann", lab, kT0);
  EXPECT_EQ(lock, (FailureOutcome{FailureKind::locked_now, 5}));
  const std::uint64_t locked_at = kT0 + 4;
  struct Case {
    const char* name;
    std::uint64_t after_lock;
    FailureOutcome want;
  };
  // Time left and its rounding: 299,999 ms gives 5 minutes, 59,999 ms gives 1, and the last single
  // millisecond still gives 1.
  const Case cases[] = {
      {"the next attempt", 1, {FailureKind::locked, 5}},
      {"four minutes and 1 ms later", 240'001, {FailureKind::locked, 1}},
      {"just before the end", 299'999, {FailureKind::locked, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(failures.record_failure("Ann", lab, locked_at + c.after_lock), c.want);
  }
  EXPECT_EQ(failures.record_of("Ann", lab)->count, 0u);  // locked attempts change nothing
  EXPECT_EQ(lockout_detail(lab, 5), "5 wrong PINs on the lab computer; locked for 5 minutes");
  EXPECT_EQ(lockout_detail(ip("192.168.1.20"), 5), "5 wrong PINs from 192.168.1.20; locked for 5 minutes");
  EXPECT_EQ(lockout_detail(ip("::ffff:192.168.1.20"), 10), "5 wrong PINs from 192.168.1.20; locked for 10 minutes");
}

TEST(WrongPins, SuccessiveLocksGrowUntilSevenQuietDays) {
  WrongPinFailures failures;
  const IpAddress from = ip("10.0.0.5");
  std::uint64_t now = kT0;
  std::vector<std::uint64_t> minutes;
  for (int i = 0; i < 11; ++i) {
    const FailureOutcome outcome = five_wrong(failures, "Ann", from, now);
    ASSERT_EQ(outcome.kind, FailureKind::locked_now);
    minutes.push_back(outcome.minutes);
    // The fifth attempt came at now + 4, so this lands exactly on locked_until, the first moment
    // that is no longer locked. After the first lock that is 300,004 ms past the window start, so
    // a new window opens as well.
    now += 4 + outcome.minutes * kMinute;  // the lock's last millisecond has passed
  }
  // 5 minutes doubled per strike; the tenth value would be 2560 and is held at one day.
  EXPECT_EQ(minutes, (std::vector<std::uint64_t>{5, 10, 20, 40, 80, 160, 320, 640, 1280, 1440, 1440}));

  // Seven days after the last wrong PIN and 1 ms: the strikes are forgotten.
  const std::uint64_t last_failure = failures.record_of("Ann", from)->last_failure;
  // The first of these five attempts clears the strikes; the other four follow within milliseconds
  // and find them at 0.
  EXPECT_EQ(five_wrong(failures, "Ann", from, last_failure + 604'800'001).minutes, 5u);
  // Exactly seven days is not "more than": the strike stays.
  EXPECT_EQ(five_wrong(failures, "Bob", from, kT0).minutes, 5u);
  // Bob's last wrong PIN was at kT0 + 4, so this starts exactly 604,800,000 ms later. His one
  // strike still doubles the lock.
  EXPECT_EQ(five_wrong(failures, "Bob", from, kT0 + 4 + 604'800'000).minutes, 10u);
}

TEST(WrongPins, WindowsAndRightPins) {
  WrongPinFailures failures;
  const IpAddress from = ip("10.0.0.5");
  // Four wrong, then one 300,001 ms after the first: a new window.
  for (std::uint64_t i = 0; i < 4; ++i) (void)failures.record_failure("Ann", from, kT0 + i);
  EXPECT_EQ(failures.record_failure("Ann", from, kT0 + 300'001), kCounted);
  // Compares the whole record: the fields not named here must be 0, so there is neither a lock nor
  // a strike, and the four earlier attempts are gone from the count.
  EXPECT_EQ(failures.record_of("Ann", from),
            (FailureRecord{.window_start = kT0 + 300'001, .last_failure = kT0 + 300'001, .count = 1}));
  // ... while 300,000 after the first still counts into it.
  for (std::uint64_t i = 0; i < 4; ++i) (void)failures.record_failure("Cy", from, kT0 + i);
  // The window limit is inclusive and runs from the first wrong PIN, not the latest, so this is
  // the fifth in the same window.
  EXPECT_EQ(failures.record_failure("Cy", from, kT0 + 300'000).kind, FailureKind::locked_now);

  // A right PIN as the fifth attempt: the caller clears the record, so no lock follows.
  EXPECT_EQ(five_wrong(failures, "Bob", from, kT0).kind, FailureKind::locked_now);
  failures.clear_failures("BOB", from);
  EXPECT_EQ(failures.record_of("Bob", from), std::nullopt);
  // Without the clearing, this time would fall inside the lock, which ran until kT0 + 300,004.
  EXPECT_EQ(failures.record_failure("Bob", from, kT0 + 5), kCounted);
}

TEST(WrongPins, KeysSharedByNameFoldingAndAddressNormalizing) {
  struct Case {
    const char* label;
    std::string name_a, addr_a, name_b, addr_b;
  };
  // Attempts alternate between the two spellings, two, two and one, so the fifth locks only if
  // both reach one record. The last row needs lower-casing that knows word ends: its closing Σ
  // must become ς, where a letter-by-letter mapping gives σ.
  const Case cases[] = {
      {"IPv4-mapped", "Ann", "::ffff:10.0.0.5", "Ann", "10.0.0.5"},
      {"loopback", "Ann", "127.0.0.2", "Ann", "::1"},
      {"ASCII case", "ANN", "10.0.0.5", "ann", "10.0.0.5"},
      {"final sigma", "ΟΔΥΣΣΕΥΣ", "10.0.0.5", "οδυσσευς", "10.0.0.5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    WrongPinFailures failures;
    for (int i = 0; i < 2; ++i) (void)failures.record_failure(c.name_a, ip(c.addr_a), kT0 + i);
    for (int i = 2; i < 4; ++i) (void)failures.record_failure(c.name_b, ip(c.addr_b), kT0 + i);
    EXPECT_EQ(failures.record_failure(c.name_a, ip(c.addr_a), kT0 + 4).kind, FailureKind::locked_now);
    EXPECT_EQ(failures.size(), 1u);
  }

  WrongPinFailures failures;
  (void)failures.record_failure("Ann", ip("10.0.0.5"), kT0);
  (void)failures.record_failure("Ann", ip("10.0.0.6"), kT0);
  (void)failures.record_failure("Bob", ip("10.0.0.6"), kT0);
  EXPECT_EQ(failures.size(), 3u);
  // Removes Ann at both addresses and leaves Bob, who shares one of them.
  failures.clear_failures_for_name("ANN");
  EXPECT_EQ(failures.size(), 1u);
  EXPECT_TRUE(failures.record_of("Bob", ip("10.0.0.6")));
}

TEST(WrongPins, BeyondMaxKeysOldUnlockedRecordsArePruned) {
  WrongPinFailures failures;
  const IpAddress from = ip("10.0.0.5");
  for (int i = 0; i < 1022; ++i) (void)failures.record_failure("user" + std::to_string(i), from, kT0);
  const std::uint64_t later = kT0 + 604'800'000;
  // Makes 1023 keys, and "recent" makes 1024. Neither prunes: the table must already hold more
  // than 1023 when a new key arrives.
  EXPECT_EQ(five_wrong(failures, "locked", from, later).kind, FailureKind::locked_now);
  (void)failures.record_failure("recent", from, later + 5);
  EXPECT_EQ(failures.size(), 1024u);
  (void)failures.record_failure("user0", from, later + 5);  // a key already there: no pruning
  EXPECT_EQ(failures.size(), 1024u);

  (void)failures.record_failure("new", from, later + 6);
  // user1 to user1021 were last counted at kT0, over seven days ago, and go. The attempt just
  // above gave user0 a fresh time, which saves it.
  EXPECT_EQ(failures.size(), 4u);  // locked, recent, user0 (just counted) and new
  // The surviving record keeps its lock end unchanged.
  EXPECT_EQ(failures.record_of("locked", from)->locked_until, later + 4 + 300'000);
  EXPECT_FALSE(failures.record_of("user1", from));
}

TEST(WrongPins, NormalizeClientAddr) {
  struct Case {
    const char* in;
    const char* out;
  };
  // The mapped loopback needs two steps, first to IPv4 and then to 127.0.0.1. fe80::1 ends like
  // ::1 but its first bytes are not zero, so it stays.
  const Case cases[] = {
      {"::ffff:10.0.0.5", "10.0.0.5"},   {"::1", "127.0.0.1"},     {"127.9.8.7", "127.0.0.1"},
      {"::ffff:127.0.0.3", "127.0.0.1"}, {"10.0.0.5", "10.0.0.5"}, {"fe80::1", "fe80::1"},
  };
  for (const Case& c : cases) EXPECT_EQ(normalize_client_addr(ip(c.in)), ip(c.out)) << c.in;
}

}  // namespace
}  // namespace lab::hub::accounts
