#pragma once

// The wrong-PIN lockout: a record per (account name, client address), and a
// growing lock after five wrong PINs within five minutes.
//
// WrongPinFailures owns "failures lock". Each public function takes it and
// releases it before returning; none of them waits, touches the store or
// writes an audit row under it (the caller writes the lockout row with
// audit_lockout afterwards). Callable from any task or thread.
//
// How a caller uses it, for a name that has an account (login and
// change_pin alike):
//   auto outcome = failures.record_failure(stored_name, peer, clock.wall_ms());
//   if (outcome.kind == FailureKind::locked) -> "Too many wrong PINs. Try again in {} min."
//   right PIN  -> failures.clear_failures(stored_name, peer)
//   wrong PIN  -> if locked_now: audit_lockout(..., outcome.minutes); usual wrong-PIN answer
// Names without an account never get a record.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/ip_address.hpp"
#include "base/named_lock.hpp"
#include "hub/core/lock_order.hpp"

namespace lab::hub::accounts {

struct FailureRecord {
  std::uint64_t window_start = 0;  // the first wrong PIN of the current 5-minute window
  std::uint64_t locked_until = 0;  // locked while now < locked_until
  std::uint64_t last_failure = 0;  // the latest counted wrong PIN
  std::uint32_t count = 0;         // wrong PINs in the current window
  std::uint32_t strikes = 0;       // locks since the key was last quiet for 7 days
  bool operator==(const FailureRecord&) const = default;
};

enum class FailureKind : std::uint8_t {
  locked,      // the key was locked already: nothing changed, no PIN check
  locked_now,  // this attempt locked the key
  counted,     // counted, not locked
};

struct FailureOutcome {
  FailureKind kind = FailureKind::counted;
  std::uint64_t minutes = 0;  // locked: minutes left, rounded up; locked_now: the lock's length
  bool operator==(const FailureOutcome&) const = default;
};

// The address a wrong-PIN key holds: ::ffff:a.b.c.d becomes a.b.c.d, ::1
// and every 127.x.y.z become 127.0.0.1, anything else stays.
IpAddress normalize_client_addr(const IpAddress& address) noexcept;

// The lockout row's detail: "5 wrong PINs on the lab computer; locked for 5
// minutes", or "5 wrong PINs from 192.168.1.20; locked for 5 minutes".
std::string lockout_detail(const IpAddress& client, std::uint64_t minutes);

class WrongPinFailures {
 public:
  // Counts one attempt for the key (full Unicode lower-cased name,
  // normalized address) before its PIN is checked, with one `now` for the
  // whole step. When the table holds more than 1023 keys and this key is
  // new, unlocked records quiet for 7 days are pruned first.
  FailureOutcome record_failure(std::string_view name, const IpAddress& client, std::uint64_t now);

  // Forgets the key's record (a right PIN).
  void clear_failures(std::string_view name, const IpAddress& client);
  // Forgets the name's records at every address (reset_pin).
  void clear_failures_for_name(std::string_view name);

  // For tests: the record of a key, and the number of keys.
  std::optional<FailureRecord> record_of(std::string_view name, const IpAddress& client) const;
  std::size_t size() const;

 private:
  struct Key {
    std::string name;   // full Unicode lower case
    IpAddress address;  // normalized
    auto operator<=>(const Key&) const = default;
  };
  static Key key_of(std::string_view name, const IpAddress& client);

  mutable NamedLock<std::map<Key, FailureRecord>> failures_{"failures lock", core::HubLock::failures};
};

}  // namespace lab::hub::accounts
