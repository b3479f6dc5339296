#include "hub/store.hpp"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <limits>
#include <utility>

#include <fmt/core.h>

#include "base/log.hpp"

namespace lab::hub {
namespace {

const log::Logger kLog{"lab_hub"};

Error sqlite_error(sqlite3* db, int code, std::string_view doing) {
  std::string detail = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(code);
  detail += fmt::format(" (code {})", code);
  Error e(Errc::storage, std::move(detail));
  if (!doing.empty()) e.with(doing);
  return e;
}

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

// A file name (not ":memory:" and not a URI) whose file the hub owns.
bool names_a_file(const std::string& name) {
  return name != ":memory:" && !name.starts_with("file:") && !name.empty();
}

// hub.db holds the lab's accounts and audit trail: owner only. A missing
// file is made with mode 0600 before SQLite opens it; an existing one is
// narrowed to 0600. SQLite gives the -wal and -shm files the main file's mode.
Result<> make_owner_only(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return {};  // let SQLite report why the file cannot be opened
  const int rc = ::fchmod(fd, 0600);
  ::close(fd);
  if (rc != 0) return fail(Errc::io, "could not make hub.db readable by its owner only");
  return {};
}

}  // namespace

Result<Database> Database::open(const std::string& name) {
  if (name.find('\0') != std::string::npos) return fail(Errc::invalid_input, "database path holds a NUL character");
  if (names_a_file(name)) LAB_CHECK(make_owner_only(name));
  sqlite3* db = nullptr;
  const int flags =
      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE;
  const int rc = sqlite3_open_v2(name.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    Error e = sqlite_error(db, rc, "open the database");
    sqlite3_close(db);
    return std::unexpected(std::move(e));
  }
  sqlite3_extended_result_codes(db, 1);
  sqlite3_busy_timeout(db, 5000);
  return Database(db);
}

Database::Database(Database&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}

Database& Database::operator=(Database&& other) noexcept {
  if (this != &other) {
    sqlite3_close(db_);
    db_ = std::exchange(other.db_, nullptr);
  }
  return *this;
}

Database::~Database() {
  sqlite3_close(db_);
}

Result<> Database::exec(std::string_view sql) {
  const std::string text(sql);
  const int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return std::unexpected(sqlite_error(db_, rc, {}));
  return {};
}

Error Database::last_error(std::string_view doing) const {
  return sqlite_error(db_, sqlite3_extended_errcode(db_), doing);
}

Result<Statement> Statement::prepare(Database& db, std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  const int rc = sqlite3_prepare_v2(db.handle(), sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
  if (rc != SQLITE_OK) return std::unexpected(sqlite_error(db.handle(), rc, {}));
  return Statement(db, stmt);
}

Statement::Statement(Statement&& other) noexcept : db_(other.db_), stmt_(std::exchange(other.stmt_, nullptr)) {}

Statement::~Statement() {
  sqlite3_finalize(stmt_);
}

Result<> Statement::bind_text(int index, std::string_view value) {
  const int rc = sqlite3_bind_text(stmt_, index, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
  if (rc != SQLITE_OK) return std::unexpected(sqlite_error(db_->handle(), rc, {}));
  return {};
}

Result<> Statement::bind_int64(int index, std::int64_t value) {
  const int rc = sqlite3_bind_int64(stmt_, index, value);
  if (rc != SQLITE_OK) return std::unexpected(sqlite_error(db_->handle(), rc, {}));
  return {};
}

Result<bool> Statement::step() {
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return std::unexpected(sqlite_error(db_->handle(), rc, {}));
}

bool Statement::is_null(int column) const {
  return sqlite3_column_type(stmt_, column) == SQLITE_NULL;
}

std::optional<std::string> Statement::text(int column) const {
  if (is_null(column)) return std::nullopt;
  const auto* bytes = sqlite3_column_text(stmt_, column);
  const int size = sqlite3_column_bytes(stmt_, column);
  if (bytes == nullptr) return std::string();
  return std::string(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(size));
}

std::optional<std::int64_t> Statement::int64(int column) const {
  if (sqlite3_column_type(stmt_, column) != SQLITE_INTEGER) return std::nullopt;
  return sqlite3_column_int64(stmt_, column);
}

std::optional<std::uint64_t> Statement::uint64(int column) const {
  auto v = int64(column);
  if (!v || *v < 0) return std::nullopt;
  return static_cast<std::uint64_t>(*v);
}

std::optional<std::int32_t> Statement::int32(int column) const {
  auto v = int64(column);
  if (!v || *v < std::numeric_limits<std::int32_t>::min() || *v > std::numeric_limits<std::int32_t>::max())
    return std::nullopt;
  return static_cast<std::int32_t>(*v);
}

std::optional<std::uint32_t> Statement::uint32(int column) const {
  auto v = int64(column);
  if (!v || *v < 0 || *v > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  return static_cast<std::uint32_t>(*v);
}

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
  for (std::int32_t step = std::max(found, 0) + 1; step <= kSchemaVersion; ++step) {
    const std::string doing = fmt::format("migrate hub.db to version {}", step);
    LAB_CHECK(db.exec("BEGIN IMMEDIATE;"), doing);
    const std::string batch =
        fmt::format("{}\nPRAGMA user_version = {};", kSteps[static_cast<std::size_t>(step - 1)], step);
    if (auto done = db.exec(batch); !done) {
      Error e = std::move(done).error();
      (void)db.exec("ROLLBACK;");
      return std::unexpected(std::move(e).with(doing));
    }
    if (auto committed = db.exec("COMMIT;"); !committed) {
      Error e = std::move(committed).error();
      (void)db.exec("ROLLBACK;");
      return std::unexpected(std::move(e).with(doing));
    }
  }
  return {};
}

Result<std::optional<std::string>> read_setting(Store& store, std::string_view key) {
  auto db = store.lock();
  LAB_TRY(auto stmt, Statement::prepare(*db, "SELECT value FROM settings WHERE key = ?1"), "read a setting");
  LAB_CHECK(stmt.bind_text(1, key), "read a setting");
  LAB_TRY(bool row, stmt.step(), "read a setting");
  if (!row) return std::optional<std::string>();
  auto value = stmt.text(0);
  return std::optional<std::string>(value.value_or(std::string()));
}

Result<int> save_setting(Store& store, std::string_view key, std::string_view value) {
  auto db = store.lock();
  LAB_TRY(auto stmt,
          Statement::prepare(*db,
                             "INSERT INTO settings (key, value) VALUES (?1, ?2)\n"
                             "             ON CONFLICT(key) DO UPDATE SET value = excluded.value"),
          "save a setting");
  LAB_CHECK(stmt.bind_text(1, key), "save a setting");
  LAB_CHECK(stmt.bind_text(2, value), "save a setting");
  LAB_TRY(bool row, stmt.step(), "save a setting");
  (void)row;
  return sqlite3_changes(db->handle());
}

std::optional<std::string> read_setting_of(Store& store, std::string_view key) {
  auto value = read_setting(store, key);
  if (!value || !*value || (*value)->empty()) return std::nullopt;
  return std::move(**value);
}

bool usage_reports_on(Store& store) {
  return read_setting_of(store, "usage_reports") != "off";
}

std::int64_t prune_audit(Store& store, std::uint32_t retention_days, std::uint64_t now_ms) {
  const std::uint64_t span = static_cast<std::uint64_t>(retention_days) * 86'400'000ULL;
  const std::uint64_t cutoff = now_ms > span ? now_ms - span : 0;
  // The cut-off is bound as a signed 64-bit integer, so clamp it there.
  const auto bound =
      static_cast<std::int64_t>(std::min<std::uint64_t>(cutoff, std::numeric_limits<std::int64_t>::max()));
  auto removed = [&]() -> Result<std::int64_t> {
    auto db = store.lock();
    LAB_TRY(auto stmt, Statement::prepare(*db, "DELETE FROM audit WHERE at < ?1"));
    LAB_CHECK(stmt.bind_int64(1, bound));
    LAB_TRY(bool row, stmt.step());
    (void)row;
    return sqlite3_changes64(db->handle());
  }();
  if (!removed) {
    kLog.warn("could not prune the audit trail: {}", removed.error().describe());
    return 0;
  }
  if (*removed > 0) kLog.info("old audit lines removed removed={}", *removed);
  return *removed;
}

}  // namespace lab::hub
