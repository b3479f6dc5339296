#pragma once

// Today's usage record, held in memory behind the "usage lock" and saved
// into hub.db now and then.

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "base/clock.hpp"
#include "base/named_lock.hpp"
#include "hub/core/usage_day.hpp"
#include "hub/store/database.hpp"

namespace lab::hub::core {

// The held record: today's day and the number of changes since it was last
// saved. A hub starts with an empty record with the empty date.
struct UsageState {
  StoredDay record;
  std::uint32_t unsaved_ticks = 0;
  // The signed-in user each PC last reported (none: nobody), by device id.
  std::map<std::string, std::optional<std::string>> last_users;
};

// Writes `day` into usage_days, replacing the row of the same date. Does
// nothing for a day with an empty date. A failure is logged as a warning and
// otherwise ignored. Takes the "store lock"; never another lock.
void save_usage_day(store::Store& store, const StoredDay& day);

// The usage record of the hub. Every member takes the "usage lock" and
// gives it back before it returns; the saves take the "store lock" inside
// it. Blocking: call from start-up or through the blocking pool.
class UsageBook {
 public:
  // `store` and `clock` must outlive the book.
  UsageBook(store::Store& store, const Clock& clock) : store_(store), clock_(clock) {}

  // Counts one event into today's record: a raised hand is saved with a
  // later save; a hub start is saved at once.
  void count(UsageEvent event);

  // Keeps `user` as the PC's last reported user. A user who is not the
  // one the PC reported before (or after a report of nobody, or first since
  // the start) counts one student session into the record of `now_ms`'s day.
  void note_user(const std::string& device, std::optional<std::string> user, std::uint64_t now_ms);

  // Makes the book hold the record of the local date of `now_ms`. When it
  // holds another day, that day is saved first, then today's row is loaded
  // (hours padded to 24), or a new day of zeros is started when there is no
  // row or it does not read.
  void turn_to(std::uint64_t now_ms);

  // Saves the held record as it is. Called when the hub stops and before a
  // usage report is built.
  void flush();

  // A copy of the held record.
  UsageState snapshot();

 private:
  void turn_to_locked(UsageState& usage, std::uint64_t now_ms);

  store::Store& store_;
  const Clock& clock_;
  NamedLock<UsageState> usage_{"usage lock"};
};

}  // namespace lab::hub::core
