#include "hub/store/usage_days.hpp"

namespace lab::hub::store {

Result<std::optional<std::string>> read_usage_day(Store& store, std::string_view day) {
  return store.with([&](Database& db) -> Result<std::optional<std::string>> {
    LAB_TRY(auto stmt, Statement::prepare(db, "SELECT data FROM usage_days WHERE day = ?1"));
    LAB_CHECK(stmt.bind_text(1, day));
    LAB_TRY(bool row, stmt.step());
    if (!row) return std::optional<std::string>();
    return stmt.text(0);
  });
}

Result<> write_usage_day(Store& store, std::string_view day, std::string_view data) {
  return store.with([&](Database& db) -> Result<> {
    LAB_TRY(auto stmt, Statement::prepare(db,
                                          "INSERT INTO usage_days (day, data) VALUES (?1, ?2) "
                                          "ON CONFLICT(day) DO UPDATE SET data = excluded.data"));
    LAB_CHECK(stmt.bind_text(1, day));
    LAB_CHECK(stmt.bind_text(2, data));
    LAB_TRY(bool row, stmt.step());
    (void)row;
    return {};
  });
}

}  // namespace lab::hub::store
