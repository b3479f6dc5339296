#pragma once

// The usage record of one local calendar day. The hub holds today's record
// in memory (HubState::usage, behind the "usage lock") and saves it now and
// then as JSON into the usage_days table of hub.db; finished days stay there
// until a usage report has carried them.

#include <cstdint>
#include <expected>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "protocol/describe.hpp"
#include "protocol/json.hpp"

namespace lab::hub::core {

struct HubState;

// How often one action was taken that day, on how many PCs, and how many
// of those succeeded.
struct ActionCount {
  std::uint32_t times = 0;
  std::uint32_t pcs = 0;
  std::uint32_t ok = 0;

  static constexpr std::string_view kName = "ActionCount";
  static constexpr auto members() {
    return std::tuple{protocol::required("times", &ActionCount::times), protocol::required("pcs", &ActionCount::pcs),
                      protocol::required("ok", &ActionCount::ok)};
  }
  bool operator==(const ActionCount&) const = default;
};

// One day's counts. The JSON form is one compact object with the members in
// this order. Reading takes them in any order, any of them may be missing
// (0, empty), unknown members are skipped, and a member named twice or a
// value of the wrong type makes the whole text unreadable.
struct StoredDay {
  std::string day;  // the local date, "%Y-%m-%d"; empty for no day yet
  // Kept by the usage sampler.
  std::uint32_t minutes_on = 0;
  std::uint32_t teacher_minutes = 0;
  std::uint32_t busy_minutes = 0;
  std::uint32_t pc_minutes = 0;
  std::uint32_t student_minutes = 0;
  std::uint32_t peak_pcs = 0;
  std::uint32_t peak_students = 0;
  std::uint32_t pcs_used = 0;
  // Newly signed-in users reported by PCs.
  std::uint32_t student_sessions = 0;
  std::uint32_t hands = 0;
  std::uint32_t hub_starts = 0;
  std::vector<std::uint32_t> hours;  // one per local hour once the day is held
  std::map<std::string, std::uint32_t> programs;
  std::map<std::string, ActionCount> actions;
  std::set<std::string> pcs;  // device ids of the PCs in use that day

  static std::expected<StoredDay, std::string> from_json(protocol::json::View value);
  void to_json(std::string& out) const;
  bool operator==(const StoredDay&) const = default;
};

enum class UsageEvent : std::uint8_t { hand_raised, hub_started };

// The local date of `ms` (milliseconds since the Unix epoch) as "%Y-%m-%d"
// in the computer's time zone; a time that cannot be converted gives the
// local date of the system clock.
std::string today_text(std::uint64_t ms);

// Reads one JSON text as a StoredDay (rules at StoredDay); the error is a
// description of what did not read.
[[nodiscard]] std::expected<StoredDay, std::string> read_stored_day(std::string_view text);

// The compact JSON form of a day.
std::string write_stored_day(const StoredDay& day);

// The held record (HubState::usage, behind the "usage lock"): today's day
// and the number of changes since it was last saved. A hub starts with an
// empty record with the empty date.
struct UsageState {
  StoredDay record;
  std::uint32_t unsaved_ticks = 0;
};

// Makes `usage` hold the record of the local date of `now_ms`. When it holds
// another day, that day is saved first, then today's row is loaded (hours
// padded to 24), or a new day of zeros is started when there is no row or
// it does not read. Call with the "usage lock" held (`usage` comes from it);
// takes the "store lock" inside.
void read_usage_day(HubState& state, UsageState& usage, std::uint64_t now_ms);

// Writes `day` into usage_days, replacing the row of the same date. Does
// nothing for a day with an empty date. A failure is logged as a warning and
// otherwise ignored. Takes the "store lock"; never another lock.
void save_usage_day(HubState& state, const StoredDay& day);

// Counts one event into today's record under the "usage lock": a raised
// hand is saved with a later save; a hub start is saved at once.
void count_usage_event(HubState& state, UsageEvent event);

// Saves the held record as it is, under the "usage lock". Called when the
// hub stops and before a usage report is built.
void flush_usage(HubState& state);

}  // namespace lab::hub::core
