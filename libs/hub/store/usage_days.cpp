/*
 * Keeps one text per day key in usage_days and tallies the audit table per action over a time
 * range. Each function that takes a Store runs one prepared statement inside store.with. SQLite
 * compares the day keys as text, so ranges and the delete follow string order, not calendar
 * arithmetic. count_actions passes each result row to read_action_count_row, and one unreadable
 * row fails the whole call.
 */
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

Result<> move_usage_day(Store& store, std::string_view day, std::string_view aside) {
  return store.with([&](Database& db) -> Result<> {
    // The primary key on day rejects an `aside` that exists and leaves both rows as they were.
    // When no row has `day`, the update changes nothing and still succeeds.
    LAB_TRY(auto stmt, Statement::prepare(db, "UPDATE usage_days SET day = ?2 WHERE day = ?1"));
    LAB_CHECK(stmt.bind_text(1, day));
    LAB_CHECK(stmt.bind_text(2, aside));
    LAB_TRY(bool row, stmt.step());
    (void)row;
    return {};
  });
}

Result<std::vector<std::pair<std::string, std::string>>> read_usage_days_between(Store& store, std::string_view after,
                                                                                 std::string_view before) {
  using Rows = std::vector<std::pair<std::string, std::string>>;
  return store.with([&](Database& db) -> Result<Rows> {
    // Both bounds are exclusive: with keys a, b and c, after a and before c gives b alone.
    LAB_TRY(auto stmt,
            Statement::prepare(db, "SELECT day, data FROM usage_days WHERE day > ?1 AND day < ?2 ORDER BY day"));
    LAB_CHECK(stmt.bind_text(1, after));
    LAB_CHECK(stmt.bind_text(2, before));
    Rows rows;
    for (;;) {
      LAB_TRY(bool row, stmt.step());
      if (!row) break;
      auto day = stmt.text(0);
      auto data = stmt.text(1);
      // The rows gathered so far are dropped with the error, so a caller does not take a short
      // list for a complete one.
      if (!day || !data) return fail(Errc::storage, "a usage day is not text");
      rows.emplace_back(std::move(*day), std::move(*data));
    }
    return rows;
  });
}

Result<std::int64_t> delete_usage_days_before(Store& store, std::string_view cutoff) {
  return store.with([&](Database& db) -> Result<std::int64_t> {
    LAB_TRY(auto stmt, Statement::prepare(db, "DELETE FROM usage_days WHERE day < ?1"));
    LAB_CHECK(stmt.bind_text(1, cutoff));
    LAB_TRY(bool row, stmt.step());
    (void)row;
    return db.changes();
  });
}

Result<ActionCountRow> read_action_count_row(const Statement& row) {
  auto action = row.text(0);
  auto times = row.uint32(1);
  auto pcs = row.uint32(2);
  auto ok = row.uint32(3);
  // uint32 gives none for a value past 32 bits, so a sum of 5000000000 fails here instead of
  // wrapping.
  if (!action || !times || !pcs || !ok) return fail(Errc::storage, "an action count does not read");
  return ActionCountRow{.action = std::move(*action), .times = *times, .pcs = *pcs, .ok = *ok};
}

Result<std::vector<ActionCountRow>> count_actions(Store& store, std::int64_t start, std::int64_t end) {
  return store.with([&](Database& db) -> Result<std::vector<ActionCountRow>> {
    // The half-open range lets adjoining ranges count a row once: with 100 to 200 and 200 to 300,
    // a row at 200 belongs to the second. GROUP BY yields nothing for an action without rows, so a
    // range without audit rows gives an empty vector.
    LAB_TRY(auto stmt, Statement::prepare(db,
                                          "SELECT action, COUNT(*), SUM(sent), SUM(ok) FROM audit\n"
                                          "             WHERE at >= ?1 AND at < ?2 GROUP BY action ORDER BY action"));
    LAB_CHECK(stmt.bind_int64(1, start));
    LAB_CHECK(stmt.bind_int64(2, end));
    std::vector<ActionCountRow> rows;
    for (;;) {
      LAB_TRY(bool row, stmt.step());
      if (!row) break;
      LAB_TRY(auto counted, read_action_count_row(stmt));
      rows.push_back(std::move(counted));
    }
    return rows;
  });
}

}  // namespace lab::hub::store
