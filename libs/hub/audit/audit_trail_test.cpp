/*
 * Runs the audit trail against a test hub with a real store and a manual clock. Rows are written
 * through record() or record_audit() and checked with a direct SQL read, so that the chain is seen
 * as stored; raw SQL also creates the bulk rows, the refused insert and the unreadable row. Rows
 * inserted that way carry dummy hashes, so those tests check pages and counts, not the chain.
 */
#include "hub/audit/audit_trail.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hub/audit/audit_row.hpp"
#include "hub/testing/accounts_hub.hpp"

namespace lab::hub::audit {
namespace {

using hub::testing::AccountsHub;
using lab::testing::LogLines;

// A stored row with both of its hashes, so a test can compute the hash again from the row and
// compare.
struct ChainRow {
  AuditRow row;
  std::string prev_hash;
  std::string hash;
};

// Reads in id order, which is the order of the chain; the time would not do, since it need not
// grow with the id.
std::vector<ChainRow> chain_of(AccountsHub& hub) {
  return hub.state->store
      .with([](store::Database& db) -> Result<std::vector<ChainRow>> {
        LAB_TRY(auto stmt, store::Statement::prepare(db,
                                                     "SELECT at, actor, action, targets, sent, ok, detail, prev_hash, "
                                                     "hash FROM audit ORDER BY id"));
        std::vector<ChainRow> rows;
        // A failed step ends the loop just as the last row does, so the tests check the number of
        // rows as well.
        while (stmt.step().value_or(false)) {
          // The index follows the SELECT list. Only detail stays optional, because it alone may be
          // NULL here; the other columns are dereferenced.
          rows.push_back(ChainRow{AuditRow{*stmt.uint64(0), *stmt.text(1), *stmt.text(2), *stmt.text(3),
                                           *stmt.uint32(4), *stmt.uint32(5), stmt.text(6)},
                                  *stmt.text(7), *stmt.text(8)});
        }
        return rows;
      })
      .value();
}

// ASSERT_TRUE needs a void function and leaves only this helper on failure; the calling test runs
// on, with the failure recorded.
void exec(AccountsHub& hub, const std::string& sql) {
  ASSERT_TRUE(hub.state->store.with([&](store::Database& db) { return db.exec(sql); })) << sql;
}

TEST(AuditTrail, RowsFormAChain) {
  AccountsHub hub;
  LogLines lines;
  hub.run(record_audit(hub.pool, hub.state->audit, "Ann (admin)", "setup", "Lab", 0, 0, std::nullopt));
  // Moves the clock between the appends, so the second row must carry 1'700'000'000'005 and shows
  // that the time is read at each append.
  hub.clock.advance(std::chrono::milliseconds(5));
  hub.run(record_audit(hub.pool, hub.state->audit, "Login", "lockout", "Bob", 0, 0, "5 wrong PINs"));

  const auto rows = chain_of(hub);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].row, (AuditRow{1'700'000'000'000, "Ann (admin)", "setup", "Lab", 0, 0, std::nullopt}));
  EXPECT_EQ(rows[0].prev_hash, "genesis");
  EXPECT_EQ(rows[0].hash, audit_hash("genesis", rows[0].row));
  EXPECT_EQ(rows[1].row.at, 1'700'000'000'005u);
  EXPECT_EQ(rows[1].prev_hash, rows[0].hash);
  // The second hash takes in the first one, so the expected value is built from the stored hash of
  // row 0.
  EXPECT_EQ(rows[1].hash, audit_hash(rows[0].hash, rows[1].row));

  const auto logged = lines.starting("audit ");
  ASSERT_EQ(logged.size(), 2u);
  EXPECT_EQ(logged[1].target, "lab_hub::audit");
  EXPECT_EQ(logged[1].level, log::Level::info);
  // The row has a detail, yet the log line ends at ok: the detail goes to the store only.
  EXPECT_EQ(logged[1].message, "audit actor=Login action=lockout targets=Bob sent=0 ok=0");
}

TEST(AuditTrail, AFailingAppendLeavesNoRowAndTheCallerCarriesOn) {
  AccountsHub hub;
  // Gives the chain a first row, so that the append after the fault has a stored hash to continue
  // from.
  hub.state->audit.record("Ann (admin)", "setup", "Lab", 0, 0, std::nullopt);
  // The trigger refuses each insert inside the append's own transaction, and its message must turn
  // up in the logged error.
  exec(hub, "CREATE TRIGGER refuse_rows BEFORE INSERT ON audit BEGIN SELECT RAISE(ABORT, 'disk is full'); END;");
  LogLines lines;
  // That run() returns normally is part of the check: the coroutine does not pass the store's
  // failure on.
  hub.run(record_audit(hub.pool, hub.state->audit, "Ann (admin)", "reset_pin", "Bob", 0, 0, "0 sessions ended"));
  EXPECT_EQ(hub.state->audit.write_failures(), 1u);
  const auto failed = lines.starting("could not write the audit trail: ");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].level, log::Level::error);
  EXPECT_NE(failed[0].message.find("disk is full"), std::string::npos);
  EXPECT_EQ(chain_of(hub).size(), 1u);

  // The next append after the fault continues the chain from the last row.
  exec(hub, "DROP TRIGGER refuse_rows");
  hub.state->audit.record("Ann (admin)", "reset_pin", "Bob", 0, 0, std::nullopt);
  const auto rows = chain_of(hub);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1].prev_hash, rows[0].hash);
}

TEST(AuditTrail, PagesAndFilters) {
  AccountsHub hub;
  // 1,200 rows by "Cy (teacher)", then one of each actor below (ids 1201..1206).
  exec(hub,
       "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1200) "
       "INSERT INTO audit (at, actor, action, targets, sent, ok, detail, prev_hash, hash) "
       "SELECT i, 'Cy (teacher)', 'lock', 'PC', 1, 1, NULL, 'x', 'y' FROM n");
  // These rows go through record() and get the ids 1201 to 1206 in list order, which the expected
  // ids below rely on.
  for (const char* actor : {"Ann (admin)", "Anna (teacher)", "ann (admin)", "Login", "PLOVEN Lab", "Ann (admin)"}) {
    // The std::string makes this a comparison of text; two char pointers would be compared by
    // address.
    hub.state->audit.record(actor, actor == std::string("Login") ? "lockout" : "start_class", "Lab", 0, 0,
                            std::nullopt);
  }
  struct Case {
    const char* name;
    std::uint32_t limit;
    std::uint32_t offset;
    std::optional<std::string> who;
    std::optional<std::string> action;
    std::vector<std::uint64_t> ids;  // expected ids; empty with `count` set: only the count is checked
    std::size_t count;
    std::uint32_t total;
  };
  // The name in who must equal the actor's name without the role in brackets: "Ann" finds 1206 and
  // 1201. Actors without a role are not found by who at all. With limit 2 and offset 1, the newest
  // row 1206 is skipped and 1205 and 1204 remain.
  const std::vector<Case> cases = {
      {"limit 5000 gives at most 1000", 5000, 0, std::nullopt, std::nullopt, {}, 1000, 1206},
      {"limit 0: no rows, the full total", 0, 0, std::nullopt, std::nullopt, {}, 0, 1206},
      {"newest first, with an offset", 2, 1, std::nullopt, std::nullopt, {1205, 1204}, 2, 1206},
      {"who Ann: not Anna, not ann", 10, 0, "Ann", std::nullopt, {1206, 1201}, 2, 2},
      {"who of spaces is no filter", 1, 0, "   ", std::nullopt, {1206}, 1, 1206},
      {"who with a leading space matches nothing", 10, 0, " Ann", std::nullopt, {}, 0, 0},
      {"who Login never matches", 10, 0, "Login", std::nullopt, {}, 0, 0},
      {"who PLOVEN Lab never matches", 10, 0, "PLOVEN Lab", std::nullopt, {}, 0, 0},
      {"action is exact", 10, 0, std::nullopt, "lockout", {1204}, 1, 1},
      {"who and action together", 10, 0, "Ann", "lockout", {}, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const AuditPage page = hub.run(read_audit(hub.pool, hub.state->audit, c.limit, c.offset, c.who, c.action));
    EXPECT_EQ(page.entries.size(), c.count);
    // The total ignores limit and offset: it counts what the filter keeps, so a page of 0 rows can
    // still report 1206.
    EXPECT_EQ(page.total, c.total);
    // Cases without ids are settled by the size check above, which spares listing 1000 ids.
    if (!c.ids.empty()) {
      std::vector<std::uint64_t> ids;
      for (const auto& entry : page.entries) ids.push_back(entry.id);
      EXPECT_EQ(ids, c.ids);
    }
  }
}

TEST(AuditTrail, AnUnreadablePageIsEmptyAndTheCountStillRuns) {
  AccountsHub hub;
  hub.state->audit.record("Ann (admin)", "setup", "Lab", 0, 0, std::nullopt);
  // The sent value 5,000,000,000 is above 4,294,967,295, the largest 32-bit count, so this row
  // cannot be read into an entry.
  exec(hub,
       "INSERT INTO audit (at, actor, action, targets, sent, ok, detail, prev_hash, hash) "
       "VALUES (1, 'Ann (admin)', 'lock', 'PC', 5000000000, 0, NULL, 'x', 'y')");
  LogLines lines;
  const AuditPage page = hub.state->audit.read(10, 0, std::nullopt, std::nullopt);
  // One unreadable row costs the whole page, the good row included.
  EXPECT_TRUE(page.entries.empty());
  // Counting does not convert the columns, so both rows are counted.
  EXPECT_EQ(page.total, 2u);
  EXPECT_EQ(lines.starting("could not read the audit trail: ").size(), 1u);

  // The row before it still reads on a page that does not reach it.
  const AuditPage older = hub.state->audit.read(1, 1, std::nullopt, std::nullopt);
  // Limit 1 at offset 1 passes over the newest row and reads just the first one written.
  ASSERT_EQ(older.entries.size(), 1u);
  EXPECT_EQ(older.entries[0].action, "setup");
}

}  // namespace
}  // namespace lab::hub::audit
