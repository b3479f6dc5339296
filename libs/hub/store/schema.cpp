#include "hub/store/schema.hpp"

#include <algorithm>
#include <array>

#include <fmt/core.h>

#include "base/log.hpp"

namespace lab::hub::store {
namespace {

const log::Logger kLog{"lab_hub"};

// The seven schema steps. Column names are padded so that the types line
// up; SQLite keeps the text as written. The texts of steps 1, 2, 3 and 6
// begin and end with a line break.
constexpr std::array<std::string_view, kSchemaVersion> kSteps = {
    // 1
    R"sql(
CREATE TABLE devices (
  id            TEXT PRIMARY KEY,
  hostname      TEXT NOT NULL,
  os            TEXT NOT NULL,
  agent_version TEXT NOT NULL,
  mac           TEXT,
  first_seen    INTEGER NOT NULL,
  last_seen     INTEGER NOT NULL
);
CREATE TABLE audit (
  id        INTEGER PRIMARY KEY AUTOINCREMENT,
  at        INTEGER NOT NULL,
  actor     TEXT NOT NULL,
  action    TEXT NOT NULL,
  targets   TEXT NOT NULL,
  sent      INTEGER NOT NULL,
  ok        INTEGER NOT NULL,
  detail    TEXT,
  prev_hash TEXT NOT NULL,
  hash      TEXT NOT NULL
);
CREATE INDEX audit_at ON audit (at);
CREATE TRIGGER audit_append_only BEFORE UPDATE ON audit
BEGIN SELECT RAISE(ABORT, 'audit rows are append-only'); END;
)sql",
    // 2
    R"sql(
CREATE TABLE users (
  id       INTEGER PRIMARY KEY AUTOINCREMENT,
  name     TEXT NOT NULL UNIQUE COLLATE NOCASE,
  role     TEXT NOT NULL CHECK (role IN ('admin', 'teacher')),
  pin_hash TEXT NOT NULL,
  created  INTEGER NOT NULL
);
CREATE TABLE certs (
  fingerprint TEXT PRIMARY KEY,
  device_id   TEXT NOT NULL,
  issued      INTEGER NOT NULL,
  revoked     INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX certs_device ON certs (device_id);
)sql",
    // 3
    R"sql(
CREATE TABLE settings (
  key   TEXT PRIMARY KEY,
  value TEXT NOT NULL
);
)sql",
    // 4
    "ALTER TABLE devices ADD COLUMN hardware TEXT;",
    // 5
    "ALTER TABLE devices ADD COLUMN name TEXT;",
    // 6
    R"sql(
CREATE TABLE usage_days (
  day  TEXT PRIMARY KEY,
  data TEXT NOT NULL
);
)sql",
    // 7
    "ALTER TABLE users ADD COLUMN last_login INTEGER;",
};

}  // namespace

// A new database reads as 0, SQLite's default for user_version.
Result<std::int32_t> schema_version(Database& db) {
  LAB_TRY(auto stmt, Statement::prepare(db, "PRAGMA user_version"), "read the schema version");
  LAB_TRY(bool row, stmt.step(), "read the schema version");
  if (!row) return fail(Errc::storage, "user_version gave no row");
  auto version = stmt.int32(0);
  if (!version) return fail(Errc::storage, "user_version is not a 32-bit integer");
  return *version;
}

Result<> open_database(Database& db) {
  // The answer row (for example "memory" for the in-memory database) is not
  // examined: only an error fails the open.
  LAB_CHECK(db.exec("PRAGMA journal_mode = WAL;"), "set the journal mode");
  LAB_CHECK(db.exec("PRAGMA synchronous = NORMAL;"), "set the synchronous mode");
  LAB_TRY(const std::int32_t found, schema_version(db));
  if (found > kSchemaVersion) {
    kLog.warn("hub.db has schema version {}, newer than this hub's {}; using it as it is", found, kSchemaVersion);
    return {};
  }
  // With 4 found, steps 5, 6 and 7 run; a new database at 0 runs all seven, and a negative version
  // is treated as 0.
  for (std::int32_t step = std::max(found, 0) + 1; step <= kSchemaVersion; ++step) {
    const std::string doing = fmt::format("migrate hub.db to version {}", step);
    // IMMEDIATE asks for the write lock at once, so a busy database fails here, before the step
    // has changed a table.
    LAB_CHECK(db.exec("BEGIN IMMEDIATE;"), doing);
    const std::string batch =
        fmt::format("{}\nPRAGMA user_version = {};", kSteps[static_cast<std::size_t>(step - 1)], step);
    if (auto done = db.exec(batch); !done) {
      Error e = std::move(done).error();
      (void)db.exec("ROLLBACK;");
      return std::unexpected(std::move(e).with(doing));
    }
    // A failed COMMIT can leave the transaction open, so it is rolled back before the error is
    // returned.
    if (auto committed = db.exec("COMMIT;"); !committed) {
      Error e = std::move(committed).error();
      (void)db.exec("ROLLBACK;");
      return std::unexpected(std::move(e).with(doing));
    }
  }
  return {};
}

}  // namespace lab::hub::store
