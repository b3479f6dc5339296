/*
 * Turns a time into the local calendar date that names a usage day, and a day's record into JSON
 * text and back by its member list.
 */
#include "hub/core/usage_day.hpp"

#include <ctime>
#include <optional>

#include "protocol/json_codec.hpp"
#include "protocol/validation.hpp"

namespace lab::hub::core {
namespace {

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

std::string today_text(std::uint64_t ms) {
  if (auto date = local_date(ms)) return std::move(*date);
  // When the system clock's time does not convert either, the result is empty, a date that
  // save_usage_day does not write.
  return local_date(protocol::now_ms()).value_or(std::string());
}

std::expected<StoredDay, std::string> read_stored_day(std::string_view text) {
  return protocol::read_json<StoredDay>(text);
}

std::string write_stored_day(const StoredDay& day) {
  return protocol::write_json(day);
}

}  // namespace lab::hub::core
