#pragma once

// Today's usage record, held in memory behind the "usage lock" and saved
// into hub.db now and then.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "base/clock.hpp"
#include "base/named_lock.hpp"
#include "hub/core/lock_order.hpp"
#include "hub/core/usage_day.hpp"
#include "hub/store/database.hpp"

namespace lab::hub::core {

// The held record: today's day and the number of changes since it was last
// saved. A hub starts with an empty record with the empty date.
struct UsageState {
  StoredDay record;
  std::uint32_t unsaved_ticks = 0;
  // True while today's stored row could not be queried: the record then
  // holds only the counts made since, nothing is written over the row, and
  // each later change or save tries the query again and adds the held counts
  // to the row once it reads.
  bool unread = false;
};

// The signed-in user each PC last reported (none: nobody), by device id.
using ReportedUsers = std::map<std::string, std::optional<std::string>>;

// Writes `day` into usage_days, replacing the row of the same date. Does
// nothing for a day with an empty date. A failure is logged as a warning and
// otherwise ignored. Takes the "store lock"; never another lock.
void save_usage_day(store::Store& store, const StoredDay& day);

// Adds the counts of `counted` (made while `stored` could not be read) to
// `stored`: counters summed, peaks the larger, hours, programs and actions
// summed entry by entry, PCs joined.
void add_usage_counts(StoredDay& stored, const StoredDay& counted);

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

  // Counts a newly signed-in user on a PC into today's record (saved with a
  // later save).
  void count_student_session();
  // Keeps `user` as the PC's last reported user. A user who is not the
  // one the PC reported before (or after a report of nobody, or first since
  // the start) counts one student session into the record of `now_ms`'s day.
  void note_user(const std::string& device, std::optional<std::string> user, std::uint64_t now_ms);

  // The part of note_user that needs no store: keeps `user` as the PC's last
  // reported user and returns false, unless it is a new user (as note_user
  // counts one), when it changes nothing and returns true: then note_user
  // must run, through the blocking pool. Takes only the "reported users
  // lock", never the "usage lock" or the store, so a network strand may call
  // it for every state report.
  [[nodiscard]] bool needs_note(const std::string& device, const std::optional<std::string>& user);

  // Makes the book hold the record of the local date of `now_ms`. When it
  // holds another day, that day is saved first, then today's row is loaded
  // (hours padded to 24), or a new day of zeros is started when there is no
  // row. A row that does not read is renamed out of the way ("<day>.unreadable-<ms>",
  // which the report skips) and logged at warn before the new day starts; a
  // query that fails leaves the record `unread` (see UsageState).
  void turn_to(std::uint64_t now_ms);

  // Makes the record today's (turn_to) and runs `change(UsageState&)` on it
  // under the "usage lock"; when it returns true the record is saved and
  // its unsaved changes are set back to 0, whether the save worked or not.
  template <class Change>
  void change_today(std::uint64_t now_ms, Change&& change) {
    auto usage = usage_.lock();
    turn_to_locked(*usage, now_ms);
    if (change(*usage)) {
      save_locked(*usage);
      usage->unsaved_ticks = 0;
    }
  }

  // Saves the held record as it is. Called when the hub stops and before a
  // usage report is built.
  void flush();

  // A copy of the held record.
  UsageState snapshot();

 private:
  void turn_to_locked(UsageState& usage, std::uint64_t now_ms);
  // Tries today's query again for an unread record; true once it is read.
  bool settle_locked(UsageState& usage, std::uint64_t now_ms);
  // Saves the record unless its stored row is still unread.
  void save_locked(UsageState& usage);

  store::Store& store_;
  const Clock& clock_;
  NamedLock<UsageState> usage_{"usage lock", HubLock::usage};
  // Taken alone, or inside "usage lock"; nothing is taken while it is held.
  NamedLock<ReportedUsers> reported_{"reported users lock", HubLock::reported_users};
};

// The names other parts of the hub count with.
inline void count_usage_event(UsageBook& usage, UsageEvent event) {
  usage.count(event);
}
inline void read_usage_day(UsageBook& usage, std::uint64_t now_ms) {
  usage.turn_to(now_ms);
}
inline void flush_usage(UsageBook& usage) {
  usage.flush();
}

}  // namespace lab::hub::core
