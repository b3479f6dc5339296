#include "hub/core/usage_book.hpp"

#include <optional>
#include <string>
#include <utility>

#include "base/log.hpp"
#include "hub/store/usage_days.hpp"

namespace lab::hub::core {
namespace {

const log::Logger kLog{"lab_hub"};

constexpr std::size_t kHoursPerDay = 24;

// Today's row when it exists and reads; otherwise a new day of zeros. A
// failed read is not logged: the next save overwrites the row.
StoredDay load_day(store::Store& store, const std::string& today) {
  std::optional<StoredDay> loaded;
  if (auto data = store::read_usage_day(store, today); data && *data) {
    if (auto day = read_stored_day(**data)) loaded = std::move(*day);
  }
  StoredDay day = loaded ? std::move(*loaded) : StoredDay{};
  day.day = today;
  if (day.hours.size() < kHoursPerDay) day.hours.resize(kHoursPerDay, 0);
  return day;
}

}  // namespace

void save_usage_day(store::Store& store, const StoredDay& day) {
  if (day.day.empty()) return;
  if (auto saved = store::write_usage_day(store, day.day, write_stored_day(day)); !saved)
    kLog.warn("could not save the usage counts: {}", saved.error().describe());
}

void UsageBook::turn_to_locked(UsageState& usage, std::uint64_t now_ms) {
  std::string today = today_text(now_ms);
  if (usage.record.day == today) return;
  save_usage_day(store_, usage.record);
  usage.record = load_day(store_, today);
  usage.unsaved_ticks = 0;
}

void UsageBook::turn_to(std::uint64_t now_ms) {
  auto usage = usage_.lock();
  turn_to_locked(*usage, now_ms);
}

void UsageBook::note_user(const std::string& device, std::optional<std::string> user, std::uint64_t now_ms) {
  auto usage = usage_.lock();
  auto& last = usage->last_users[device];
  const bool new_user = user && (!last || *last != *user);
  last = std::move(user);
  if (!new_user) return;
  turn_to_locked(*usage, now_ms);
  ++usage->record.student_sessions;
  ++usage->unsaved_ticks;
}

void UsageBook::count(UsageEvent event) {
  auto usage = usage_.lock();
  turn_to_locked(*usage, clock_.wall_ms());
  switch (event) {
    case UsageEvent::hand_raised:
      ++usage->record.hands;
      ++usage->unsaved_ticks;
      break;
    case UsageEvent::hub_started:
      ++usage->record.hub_starts;
      save_usage_day(store_, usage->record);
      usage->unsaved_ticks = 0;
      break;
  }
}

void UsageBook::flush() {
  auto usage = usage_.lock();
  save_usage_day(store_, usage->record);
  usage->unsaved_ticks = 0;
}

UsageState UsageBook::snapshot() {
  return *usage_.lock();
}

}  // namespace lab::hub::core
