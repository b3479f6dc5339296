#include "hub/core/usage_day.hpp"

#include <array>
#include <ctime>
#include <optional>
#include <utility>

#include "protocol/json_codec.hpp"
#include "protocol/validation.hpp"

namespace lab::hub::core {
namespace {

namespace json = protocol::json;

struct Counter {
  std::string_view key;
  std::uint32_t StoredDay::*member;
};

// The counters in the order of the JSON form, between "day" and "hours".
constexpr std::array<Counter, 11> kCounters{{
    {"minutes_on", &StoredDay::minutes_on},
    {"teacher_minutes", &StoredDay::teacher_minutes},
    {"busy_minutes", &StoredDay::busy_minutes},
    {"pc_minutes", &StoredDay::pc_minutes},
    {"student_minutes", &StoredDay::student_minutes},
    {"peak_pcs", &StoredDay::peak_pcs},
    {"peak_students", &StoredDay::peak_students},
    {"pcs_used", &StoredDay::pcs_used},
    {"student_sessions", &StoredDay::student_sessions},
    {"hands", &StoredDay::hands},
    {"hub_starts", &StoredDay::hub_starts},
}};

// Every member a StoredDay knows; a member's bit in the reader's "seen" set
// is its place here.
enum class Known : std::uint8_t { day, counter, hours, programs, actions, pcs, unknown };

struct Found {
  Known kind = Known::unknown;
  std::size_t bit = 0;
  std::size_t counter = 0;
};

Found find_member(std::string_view key) {
  if (key == "day") return {Known::day, 0};
  for (std::size_t i = 0; i < kCounters.size(); ++i) {
    if (kCounters[i].key == key) return {Known::counter, 1 + i, i};
  }
  constexpr std::size_t kAfter = 1 + kCounters.size();
  if (key == "hours") return {Known::hours, kAfter};
  if (key == "programs") return {Known::programs, kAfter + 1};
  if (key == "actions") return {Known::actions, kAfter + 2};
  if (key == "pcs") return {Known::pcs, kAfter + 3};
  return {};
}

std::string expected_object(json::View value, std::string_view what) {
  return "invalid type: " + json::describe(value) + ", expected " + std::string(what);
}

// Reads an object of name → T; a name given twice keeps its last value, as
// in any JSON map.
template <class T>
std::expected<std::map<std::string, T>, std::string> read_map(json::View value) {
  if (value.kind() != json::Kind::object) return std::unexpected(expected_object(value, "a map"));
  std::map<std::string, T> out;
  for (auto [key, entry] : value.members()) {
    auto read = protocol::read_value<T>(entry);
    if (!read) return std::unexpected(std::move(read.error()));
    out.insert_or_assign(std::string(key), std::move(*read));
  }
  return out;
}

std::optional<std::string> local_date(std::uint64_t ms) {
  const auto seconds = static_cast<std::time_t>(ms / 1000);
  std::tm local{};
  if (::localtime_r(&seconds, &local) == nullptr) return std::nullopt;
  char text[32];
  const std::size_t size = std::strftime(text, sizeof text, "%Y-%m-%d", &local);
  if (size == 0) return std::nullopt;
  return std::string(text, size);
}

}  // namespace

std::expected<StoredDay, std::string> StoredDay::from_json(json::View value) {
  if (value.kind() != json::Kind::object) return std::unexpected(expected_object(value, "struct StoredDay"));
  StoredDay out;
  std::uint32_t seen = 0;
  for (auto [key, member] : value.members()) {
    const Found found = find_member(key);
    if (found.kind == Known::unknown) continue;
    const std::uint32_t bit = 1u << found.bit;
    if ((seen & bit) != 0) return std::unexpected("duplicate field `" + std::string(key) + "`");
    seen |= bit;
    switch (found.kind) {
      case Known::day: {
        auto text = protocol::read_value<std::string>(member);
        if (!text) return std::unexpected(std::move(text.error()));
        out.day = std::move(*text);
        break;
      }
      case Known::counter: {
        auto count = protocol::read_value<std::uint32_t>(member);
        if (!count) return std::unexpected(std::move(count.error()));
        out.*kCounters[found.counter].member = *count;
        break;
      }
      case Known::hours: {
        auto hours = protocol::read_value<std::vector<std::uint32_t>>(member);
        if (!hours) return std::unexpected(std::move(hours.error()));
        out.hours = std::move(*hours);
        break;
      }
      case Known::programs: {
        auto programs = read_map<std::uint32_t>(member);
        if (!programs) return std::unexpected(std::move(programs.error()));
        out.programs = std::move(*programs);
        break;
      }
      case Known::actions: {
        auto actions = read_map<ActionCount>(member);
        if (!actions) return std::unexpected(std::move(actions.error()));
        out.actions = std::move(*actions);
        break;
      }
      case Known::pcs: {
        auto pcs = protocol::read_value<std::vector<std::string>>(member);
        if (!pcs) return std::unexpected(std::move(pcs.error()));
        out.pcs = std::set<std::string>(std::make_move_iterator(pcs->begin()), std::make_move_iterator(pcs->end()));
        break;
      }
      case Known::unknown: break;
    }
  }
  return out;
}

void StoredDay::to_json(std::string& out) const {
  out += "{\"day\":";
  json::write_string(out, day);
  for (const auto& counter : kCounters) {
    out += ",\"";
    out += counter.key;
    out += "\":";
    json::write_u64(out, this->*counter.member);
  }
  out += ",\"hours\":[";
  for (std::size_t i = 0; i < hours.size(); ++i) {
    if (i > 0) out += ',';
    json::write_u64(out, hours[i]);
  }
  out += "],\"programs\":{";
  bool first = true;
  for (const auto& [name, count] : programs) {
    if (!std::exchange(first, false)) out += ',';
    json::write_string(out, name);
    out += ':';
    json::write_u64(out, count);
  }
  out += "},\"actions\":{";
  first = true;
  for (const auto& [name, count] : actions) {
    if (!std::exchange(first, false)) out += ',';
    json::write_string(out, name);
    out += ':';
    protocol::write_value(out, count);
  }
  out += "},\"pcs\":[";
  first = true;
  for (const auto& id : pcs) {
    if (!std::exchange(first, false)) out += ',';
    json::write_string(out, id);
  }
  out += "]}";
}

std::string today_text(std::uint64_t ms) {
  if (auto date = local_date(ms)) return std::move(*date);
  return local_date(protocol::now_ms()).value_or(std::string());
}

std::expected<StoredDay, std::string> read_stored_day(std::string_view text) {
  return protocol::read_json<StoredDay>(text);
}

std::string write_stored_day(const StoredDay& day) {
  std::string out;
  day.to_json(out);
  return out;
}

}  // namespace lab::hub::core
