#pragma once

// The usage_days table: one JSON text of usage counts per local date.

#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "hub/store/database.hpp"

namespace lab::hub::store {

// The data of the row of `day`; none when there is no row.
[[nodiscard]] Result<std::optional<std::string>> read_usage_day(Store& store, std::string_view day);

// Writes the row of `day`, replacing one of the same date.
[[nodiscard]] Result<> write_usage_day(Store& store, std::string_view day, std::string_view data);

}  // namespace lab::hub::store
