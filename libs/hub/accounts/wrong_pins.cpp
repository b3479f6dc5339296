/*
 * Keeps a record of wrong PINs per folded name and normalized address, and turns the fifth one in
 * a window into a lock that doubles with each strike. record_failure counts an attempt as wrong
 * before its PIN is checked, and the caller takes that back with clear_failures when the PIN was
 * right. Lookups and changes must fold the name in the same way, or a record would not be found
 * again.
 */
#include "hub/accounts/wrong_pins.hpp"

#include <algorithm>

#include <fmt/core.h>

#include "base/text.hpp"

namespace lab::hub::accounts {
namespace {

constexpr std::uint32_t kWrongPinsPerWindow = 5;
constexpr std::uint64_t kWindowMs = 300'000;
constexpr std::uint64_t kFirstLockMs = 300'000;
// One day. Doubling from 5 minutes gives 1280 for the ninth lock; the tenth would be 2560 and is
// held to 1440.
constexpr std::uint64_t kLongestLockMs = 86'400'000;
constexpr std::uint64_t kQuietMs = 604'800'000;
constexpr std::size_t kKeysBeforePruning = 1023;

// Time differences never go below zero: a clock set back fires nothing early.
std::uint64_t since(std::uint64_t now, std::uint64_t earlier) noexcept {
  // The values are unsigned: with now 1000 and earlier 1500, a plain subtraction would wrap to a
  // huge age and end windows and strikes at once.
  return now > earlier ? now - earlier : 0;
}

}  // namespace

IpAddress normalize_client_addr(const IpAddress& address) noexcept {
  if (!address.v6) {
    if (address.bytes[0] == 127) return IpAddress::v4_of({127, 0, 0, 1});
    // Rebuilt from the four address bytes alone, so that nothing else in the object can split one
    // client into two keys.
    return IpAddress::v4_of({address.bytes[0], address.bytes[1], address.bytes[2], address.bytes[3]});
  }
  const auto& b = address.bytes;
  const bool mapped =
      std::all_of(b.begin(), b.begin() + 10, [](std::uint8_t x) { return x == 0; }) && b[10] == 0xFF && b[11] == 0xFF;
  if (mapped) return normalize_client_addr(IpAddress::v4_of({b[12], b[13], b[14], b[15]}));
  const bool loopback = std::all_of(b.begin(), b.begin() + 15, [](std::uint8_t x) { return x == 0; }) && b[15] == 1;
  if (loopback) return IpAddress::v4_of({127, 0, 0, 1});
  return address;
}

std::string lockout_detail(const IpAddress& client, std::uint64_t minutes) {
  const IpAddress normalized = normalize_client_addr(client);
  if (is_loopback(normalized)) {
    return fmt::format("{} wrong PINs on the lab computer; locked for {} minutes", kWrongPinsPerWindow, minutes);
  }
  return fmt::format("{} wrong PINs from {}; locked for {} minutes", kWrongPinsPerWindow, normalized.to_string(),
                     minutes);
}

WrongPinFailures::Key WrongPinFailures::key_of(std::string_view name, const IpAddress& client) {
  return Key{text::to_lower(name), normalize_client_addr(client)};
}

FailureOutcome WrongPinFailures::record_failure(std::string_view name, const IpAddress& client, std::uint64_t now) {
  Key key = key_of(name, client);
  // Held to the end of the function: two attempts at once for one key are counted one after the
  // other, and neither is lost.
  auto failures = failures_.lock();

  if (failures->size() > kKeysBeforePruning && !failures->contains(key)) {
    std::erase_if(*failures, [now](const auto& entry) {
      const FailureRecord& r = entry.second;
      return r.locked_until <= now && since(now, r.last_failure) >= kQuietMs;
    });
  }
  // A new key gets an all-zero record. Its window start of 0 is long past for a wall clock, so the
  // attempt falls through to the new window at the end.
  FailureRecord& record = (*failures)[std::move(key)];

  if (now < record.locked_until) {
    const std::uint64_t left = record.locked_until - now;
    // Rounds up: 299,999 ms left gives 5 and 1 ms gives 1, so a locked key is not told 0 minutes.
    return {FailureKind::locked, (left + 59'999) / 60'000};
  }
  if (since(now, record.last_failure) > kQuietMs) record.strikes = 0;

  if (since(now, record.window_start) <= kWindowMs) {
    ++record.count;
    record.last_failure = now;
    if (record.count >= kWrongPinsPerWindow) {
      // Strikes 0, 1, 2 give 5, 10, 20 minutes. The shift stops at 20 because a larger one could
      // overflow before the minimum is taken.
      const std::uint64_t lock = std::min(kFirstLockMs << std::min<std::uint32_t>(record.strikes, 20), kLongestLockMs);
      record.locked_until = now + lock;
      ++record.strikes;
      // After the lock it takes five more wrong PINs to lock again.
      record.count = 0;
      return {FailureKind::locked_now, lock / 60'000};
    }
    return {FailureKind::counted, 0};
  }
  record.window_start = now;
  record.last_failure = now;
  record.count = 1;
  return {FailureKind::counted, 0};
}

void WrongPinFailures::clear_failures(std::string_view name, const IpAddress& client) {
  Key key = key_of(name, client);
  // The strikes go with the record, so the next lock is back at 5 minutes.
  failures_.lock()->erase(key);
}

void WrongPinFailures::clear_failures_for_name(std::string_view name) {
  const std::string lower = text::to_lower(name);
  auto failures = failures_.lock();
  std::erase_if(*failures, [&](const auto& entry) { return entry.first.name == lower; });
}

std::optional<FailureRecord> WrongPinFailures::record_of(std::string_view name, const IpAddress& client) const {
  Key key = key_of(name, client);
  auto failures = failures_.lock();
  auto it = failures->find(key);
  if (it == failures->end()) return std::nullopt;
  return it->second;
}

std::size_t WrongPinFailures::size() const {
  return failures_.lock()->size();
}

}  // namespace lab::hub::accounts
