/*
 * Reads and upserts rows of the settings table, each call preparing, binding and stepping its own
 * statement inside one store.with callback. read_setting keeps a failure apart from a missing row,
 * while read_setting_of folds both into none, and usage_reports_on builds on that.
 */
#include "hub/store/settings.hpp"

namespace lab::hub::store {

Result<std::optional<std::string>> read_setting(Store& store, std::string_view key) {
  return store.with([&](Database& db) -> Result<std::optional<std::string>> {
    LAB_TRY(auto stmt, Statement::prepare(db, "SELECT value FROM settings WHERE key = ?1"), "read a setting");
    LAB_CHECK(stmt.bind_text(1, key), "read a setting");
    LAB_TRY(bool row, stmt.step(), "read a setting");
    if (!row) return std::optional<std::string>();
    auto value = stmt.text(0);
    return std::optional<std::string>(value.value_or(std::string()));
  });
}

Result<int> save_setting(Store& store, std::string_view key, std::string_view value) {
  return store.with([&](Database& db) -> Result<int> {
    LAB_TRY(auto stmt,
            Statement::prepare(db,
                               "INSERT INTO settings (key, value) VALUES (?1, ?2)\n"
                               "             ON CONFLICT(key) DO UPDATE SET value = excluded.value"),
            "save a setting");
    LAB_CHECK(stmt.bind_text(1, key), "save a setting");
    LAB_CHECK(stmt.bind_text(2, value), "save a setting");
    LAB_TRY(bool row, stmt.step(), "save a setting");
    (void)row;
    return static_cast<int>(db.changes());
  });
}

std::optional<std::string> read_setting_of(Store& store, std::string_view key) {
  auto value = read_setting(store, key);
  if (!value || !*value || (*value)->empty()) return std::nullopt;
  return std::move(**value);
}

bool usage_reports_on(Store& store) {
  // An optional without a value compares unequal to any text, so a missing row or a failed read
  // leaves reports on.
  return read_setting_of(store, "usage_reports") != "off";
}

}  // namespace lab::hub::store
