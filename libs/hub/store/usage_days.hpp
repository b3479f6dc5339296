#pragma once

// The usage_days table: one JSON text of usage counts per local date.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "hub/store/database.hpp"

namespace lab::hub::store {

// The data of the row of `day`; none when there is no row.
[[nodiscard]] Result<std::optional<std::string>> read_usage_day(Store& store, std::string_view day);

// Writes the row of `day`, replacing one of the same date.
[[nodiscard]] Result<> write_usage_day(Store& store, std::string_view day, std::string_view data);

// Renames the row of `day` to `aside`, so that a fresh day can take its
// place without overwriting it. Fails when `aside` is taken already.
[[nodiscard]] Result<> move_usage_day(Store& store, std::string_view day, std::string_view aside);

// The rows whose day sorts after `after` and before `before` (as text),
// oldest first, as (day, data) pairs.
[[nodiscard]] Result<std::vector<std::pair<std::string, std::string>>> read_usage_days_between(Store& store,
                                                                                               std::string_view after,
                                                                                               std::string_view before);

// Deletes the rows whose day sorts before `cutoff`; the number deleted.
[[nodiscard]] Result<std::int64_t> delete_usage_days_before(Store& store, std::string_view cutoff);

// One row of the audit table's counts per action.
struct ActionCountRow {
  std::string action;
  std::uint32_t times = 0;
  std::uint32_t pcs = 0;
  std::uint32_t ok = 0;
  bool operator==(const ActionCountRow&) const = default;
};

// One result row of count_actions: column 0 as text, columns 1 to 3 as
// unsigned 32-bit integers; fails when a column does not read so.
[[nodiscard]] Result<ActionCountRow> read_action_count_row(const Statement& row);

// The audit rows with start <= at < end counted per action: how many, the
// sum of their `sent` and of their `ok`, by action name. Fails when the
// query or any row fails.
[[nodiscard]] Result<std::vector<ActionCountRow>> count_actions(Store& store, std::int64_t start, std::int64_t end);

}  // namespace lab::hub::store
