#pragma once

// The usage record of one local calendar day and its JSON form. The hub's
// UsageBook (usage_book.hpp) holds today's record and saves it now and then
// into the usage_days table of hub.db; finished days stay there until a
// usage report has carried them.

#include <cstdint>
#include <expected>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "protocol/describe.hpp"

namespace lab::hub::core {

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

// The counts of one day that the usage report carries as they are kept:
// minutes, peaks and events. A stored day and a reported day hold them, and
// write them as members of their own JSON objects.
struct UsageCounts {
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

  static constexpr std::string_view kName = "UsageCounts";
  static constexpr auto members() {
    using protocol::required;
    return std::tuple{required("minutes_on", &UsageCounts::minutes_on),
                      required("teacher_minutes", &UsageCounts::teacher_minutes),
                      required("busy_minutes", &UsageCounts::busy_minutes),
                      required("pc_minutes", &UsageCounts::pc_minutes),
                      required("student_minutes", &UsageCounts::student_minutes),
                      required("peak_pcs", &UsageCounts::peak_pcs),
                      required("peak_students", &UsageCounts::peak_students),
                      required("pcs_used", &UsageCounts::pcs_used),
                      required("student_sessions", &UsageCounts::student_sessions),
                      required("hands", &UsageCounts::hands),
                      required("hub_starts", &UsageCounts::hub_starts)};
  }
  bool operator==(const UsageCounts&) const = default;
};

// One day's counts. The JSON form is one compact object with the members in
// this order, the counts' members in their order after "day". Reading takes
// them in any order, any of them may be missing (0, empty), unknown members
// are skipped, and a member named twice or a value of the wrong type makes
// the whole text unreadable.
struct StoredDay {
  std::string day;  // the local date, "%Y-%m-%d"; empty for no day yet
  UsageCounts counts;
  std::vector<std::uint32_t> hours;  // one per local hour once the day is held
  std::map<std::string, std::uint32_t> programs;
  std::map<std::string, ActionCount> actions;
  std::set<std::string> pcs;  // device ids of the PCs in use that day

  static constexpr std::string_view kName = "StoredDay";
  static constexpr bool kObjectOnly = true;
  static constexpr auto members() {
    using protocol::defaulted;
    return std::tuple_cat(std::tuple{defaulted("day", &StoredDay::day)},
                          protocol::inner_members(&StoredDay::counts, protocol::Need::defaulted),
                          std::tuple{defaulted("hours", &StoredDay::hours), defaulted("programs", &StoredDay::programs),
                                     defaulted("actions", &StoredDay::actions), defaulted("pcs", &StoredDay::pcs)});
  }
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

}  // namespace lab::hub::core
