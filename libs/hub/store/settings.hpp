#pragma once

// The settings table: one text value per key.

#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "hub/store/database.hpp"

namespace lab::hub::store {

// The value of a settings row, none when there is no row.
[[nodiscard]] Result<std::optional<std::string>> read_setting(Store& store, std::string_view key);
// Inserts or replaces a settings row; returns the number of changed rows.
[[nodiscard]] Result<int> save_setting(Store& store, std::string_view key, std::string_view value);
// read_setting with errors and the empty text read as absent.
std::optional<std::string> read_setting_of(Store& store, std::string_view key);
// True unless the "usage_reports" setting is exactly "off".
bool usage_reports_on(Store& store);

}  // namespace lab::hub::store
