/*
 * Keeps one day's usage counts in memory and moves them to and from the usage_days rows. A
 * counting call takes the "usage lock", turns the record to the date of the given or current time,
 * changes it, and then saves at once or raises unsaved_ticks for a later save. Turning to a new
 * date saves the old record first, then loads or starts the new one. After a failed query the
 * record is marked unread, and save_locked writes it only once settle_locked has merged the held
 * counts into the stored row.
 */
#include "hub/core/usage_book.hpp"

#include <algorithm>
#include <limits>
#include <optional>
#include <string>
#include <utility>

#include "base/log.hpp"
#include "hub/store/usage_days.hpp"

namespace lab::hub::core {
namespace {

const log::Logger kLog{"lab_hub"};

// A least length, not an exact one: a stored list of 25 hours stays at 25.
constexpr std::size_t kHoursPerDay = 24;
constexpr std::size_t kMostPrograms = 200;

// Adds in 64 bits and stops at the 32-bit maximum: 4294967295 + 1 stays 4294967295 instead of
// wrapping to 0.
std::uint32_t sum(std::uint32_t a, std::uint32_t b) {
  const std::uint64_t total = std::uint64_t{a} + b;
  return total > std::numeric_limits<std::uint32_t>::max() ? std::numeric_limits<std::uint32_t>::max()
                                                           : static_cast<std::uint32_t>(total);
}

StoredDay fresh_day(const std::string& day) {
  StoredDay fresh;
  fresh.day = day;
  fresh.hours.assign(kHoursPerDay, 0);
  return fresh;
}

// What the row of `day` holds: none when the query failed (the row may
// exist and must not be overwritten); an empty inner value when there is no
// row to go on from (none, or an unreadable one now moved aside); else the
// stored day, hours padded to 24.
std::optional<std::optional<StoredDay>> stored_day(store::Store& store, const std::string& day, std::uint64_t now_ms) {
  auto data = store::read_usage_day(store, day);
  if (!data) return std::nullopt;
  if (!*data) return std::optional<StoredDay>();
  auto read = read_stored_day(**data);
  if (!read) {
    // Kept where the report skips it rather than overwritten by a new day.
    const std::string aside = day + ".unreadable-" + std::to_string(now_ms);
    // After a failed rename the row still stands under `day`, so it is treated as unread, not as
    // absent; a new day would replace it.
    if (auto moved = store::move_usage_day(store, day, aside); !moved) return std::nullopt;
    kLog.warn("usage counts of {} do not read; kept aside as {}: {}", day, aside, read.error());
    return std::optional<StoredDay>();
  }
  // The text may lack "day" or name another one. The date the row was found under wins, since
  // saves go to the row of record.day.
  read->day = day;
  if (read->hours.size() < kHoursPerDay) read->hours.resize(kHoursPerDay, 0);
  return std::optional<StoredDay>(std::move(*read));
}

}  // namespace

void save_usage_day(store::Store& store, const StoredDay& day) {
  if (day.day.empty()) return;
  if (auto saved = store::write_usage_day(store, day.day, write_stored_day(day)); !saved)
    kLog.warn("could not save the usage counts: {}", saved.error().describe());
}

void add_usage_counts(StoredDay& stored, const StoredDay& counted) {
  UsageCounts& to = stored.counts;
  const UsageCounts& from = counted.counts;
  to.minutes_on = sum(to.minutes_on, from.minutes_on);
  to.teacher_minutes = sum(to.teacher_minutes, from.teacher_minutes);
  to.busy_minutes = sum(to.busy_minutes, from.busy_minutes);
  to.pc_minutes = sum(to.pc_minutes, from.pc_minutes);
  to.student_minutes = sum(to.student_minutes, from.student_minutes);
  // Peaks of two parts of a day do not add up: 12 and 9 give 12.
  to.peak_pcs = std::max(to.peak_pcs, from.peak_pcs);
  to.peak_students = std::max(to.peak_students, from.peak_students);
  to.student_sessions = sum(to.student_sessions, from.student_sessions);
  to.hands = sum(to.hands, from.hands);
  to.hub_starts = sum(to.hub_starts, from.hub_starts);
  // The loop indexes by counted.hours, so the target must be at least as long; a longer stored
  // list keeps its tail.
  if (stored.hours.size() < counted.hours.size()) stored.hours.resize(counted.hours.size(), 0);
  for (std::size_t hour = 0; hour < counted.hours.size(); ++hour)
    stored.hours[hour] = sum(stored.hours[hour], counted.hours[hour]);
  for (const auto& [name, count] : counted.programs) {
    // With 200 names stored, a new program is dropped while the known ones still grow.
    auto found = stored.programs.find(name);
    if (found != stored.programs.end()) {
      found->second = sum(found->second, count);
    } else if (stored.programs.size() < kMostPrograms) {
      stored.programs.emplace(name, count);
    }
  }
  for (const auto& [name, count] : counted.actions) {
    // An action not stored yet starts here as zeros, so the sums give the counted values.
    auto& into = stored.actions[name];
    into = ActionCount{
        .times = sum(into.times, count.times), .pcs = sum(into.pcs, count.pcs), .ok = sum(into.ok, count.ok)};
  }
  stored.pcs.insert(counted.pcs.begin(), counted.pcs.end());
  // The joined set catches PCs that the two counts miss: {a, b} and {b, c} give 3, where the
  // counts 2 and 2 alone would give 2.
  const auto known = static_cast<std::uint32_t>(std::min<std::size_t>(stored.pcs.size(), 0xFFFF'FFFFu));
  stored.counts.pcs_used = std::max({stored.counts.pcs_used, counted.counts.pcs_used, known});
}

// A stored row becomes the base and the held counts are added to it; without a row the held record
// stands as it is. When the query fails again, nothing changes.
bool UsageBook::settle_locked(UsageState& usage, std::uint64_t now_ms) {
  auto stored = stored_day(store_, usage.record.day, now_ms);
  if (!stored) return false;
  if (*stored) {
    add_usage_counts(**stored, usage.record);
    usage.record = std::move(**stored);
  }
  usage.unread = false;
  return true;
}

void UsageBook::save_locked(UsageState& usage) {
  // Nothing is written over a row that has not been read yet.
  if (usage.unread && !settle_locked(usage, clock_.wall_ms())) return;
  save_usage_day(store_, usage.record);
}

void UsageBook::turn_to_locked(UsageState& usage, std::uint64_t now_ms) {
  std::string today = today_text(now_ms);
  // On the same day this costs no query unless the row is still unread.
  if (usage.record.day == today) {
    if (usage.unread) (void)settle_locked(usage, now_ms);
    return;
  }
  // Must come before the record is replaced below, or the old day's unsaved counts are lost. The
  // empty date of a new book writes nothing.
  save_locked(usage);
  if (usage.unread) {
    // The old day's row never read: its counts cannot be added to it.
    kLog.warn("could not save the usage counts: the stored counts of {} could not be read", usage.record.day);
  }
  auto stored = stored_day(store_, today, now_ms);
  // A failed query also starts from zeros; `unread` then keeps them off the stored row until they
  // are merged.
  usage.record = stored && *stored ? std::move(**stored) : fresh_day(today);
  usage.unread = !stored.has_value();
  usage.unsaved_ticks = 0;
}

void UsageBook::turn_to(std::uint64_t now_ms) {
  auto usage = usage_.lock();
  turn_to_locked(*usage, now_ms);
}

namespace {

// True when `user` is not the one `last` holds: someone signed in after
// nobody, after someone else, or first since the start.
bool is_new_user(const std::optional<std::string>& last, const std::optional<std::string>& user) {
  return user && (!last || *last != *user);
}

}  // namespace

bool UsageBook::needs_note(const std::string& device, const std::optional<std::string>& user) {
  auto reported = reported_.lock();
  // A device seen for the first time gets an entry of nobody, so a first report of nobody is no
  // new user.
  auto& last = (*reported)[device];
  // Leaves `last` as it is, so that note_user still finds the difference and counts it.
  if (is_new_user(last, user)) return true;
  last = user;
  return false;
}

void UsageBook::note_user(const std::string& device, std::optional<std::string> user, std::uint64_t now_ms) {
  auto usage = usage_.lock();
  bool new_user = false;
  {
    auto reported = reported_.lock();
    auto& last = (*reported)[device];
    // Decided again here, because needs_note gave its lock back: of two waiting notes for the same
    // user, the second finds no change and counts nothing.
    new_user = is_new_user(last, user);
    last = std::move(user);
  }
  if (!new_user) return;
  turn_to_locked(*usage, now_ms);
  ++usage->record.counts.student_sessions;
  ++usage->unsaved_ticks;
}

void UsageBook::count(UsageEvent event) {
  auto usage = usage_.lock();
  turn_to_locked(*usage, clock_.wall_ms());
  switch (event) {
    case UsageEvent::hand_raised:
      ++usage->record.counts.hands;
      ++usage->unsaved_ticks;
      break;
    case UsageEvent::hub_started:
      ++usage->record.counts.hub_starts;
      // Saves the whole record, earlier unsaved changes included, so the number of changes goes
      // back to 0.
      save_locked(*usage);
      usage->unsaved_ticks = 0;
      break;
  }
}

void UsageBook::count_student_session() {
  change_today(clock_.wall_ms(), [](UsageState& usage) {
    usage.record.counts.student_sessions = sum(usage.record.counts.student_sessions, 1);
    ++usage.unsaved_ticks;
    return false;
  });
}

// Does not turn the day: a record still held from yesterday is saved under yesterday's date.
void UsageBook::flush() {
  auto usage = usage_.lock();
  save_locked(*usage);
  usage->unsaved_ticks = 0;
}

UsageState UsageBook::snapshot() {
  return *usage_.lock();
}

}  // namespace lab::hub::core
