#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/named_lock.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace lab::hub {

// The schema version this hub writes; hub.db keeps it in user_version.
inline constexpr std::int32_t kSchemaVersion = 7;

// One SQLite connection. Move-only; closes the connection when destroyed.
// Not thread-safe: the hub reaches it only through the "store lock".
class Database {
 public:
  // Opens `name` (a path, or ":memory:") read-write, creating it when
  // missing, with URI names, no per-connection mutex, extended result codes
  // and a busy timeout of 5000 ms. A new file is readable by its owner only.
  [[nodiscard]] static Result<Database> open(const std::string& name);

  Database(Database&& other) noexcept;
  Database& operator=(Database&& other) noexcept;
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;
  ~Database();

  // Runs a batch of statements.
  [[nodiscard]] Result<> exec(std::string_view sql);

  // The connection's latest error as an Error of kind storage.
  Error last_error(std::string_view doing = {}) const;

  sqlite3* handle() const noexcept { return db_; }

 private:
  explicit Database(sqlite3* db) noexcept : db_(db) {}
  sqlite3* db_ = nullptr;
};

// One prepared statement, finalized when destroyed.
class Statement {
 public:
  [[nodiscard]] static Result<Statement> prepare(Database& db, std::string_view sql);

  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&&) = delete;
  Statement(const Statement&) = delete;
  ~Statement();

  // Parameters count from 1.
  [[nodiscard]] Result<> bind_text(int index, std::string_view value);
  [[nodiscard]] Result<> bind_int64(int index, std::int64_t value);

  // Steps once: true when a row is ready, false when the statement is done.
  [[nodiscard]] Result<bool> step();

  // Column readers for the current row. Integers are read as 64 bits and
  // range-checked by the typed readers; a NULL reads as none.
  bool is_null(int column) const;
  std::optional<std::string> text(int column) const;
  std::optional<std::int64_t> int64(int column) const;
  std::optional<std::uint64_t> uint64(int column) const;
  std::optional<std::int32_t> int32(int column) const;
  std::optional<std::uint32_t> uint32(int column) const;

 private:
  Statement(Database& db, sqlite3_stmt* stmt) noexcept : db_(&db), stmt_(stmt) {}
  Database* db_;
  sqlite3_stmt* stmt_;
};

// The hub's one connection, behind the "store lock". The store lock is always
// the innermost lock: nothing else is taken while it is held.
using Store = NamedLock<Database>;

// Applies the journal settings (WAL, synchronous NORMAL) and runs the
// migration ladder from the stored user_version up to kSchemaVersion. Each
// step runs in one transaction together with its user_version write, so an
// interrupted step leaves the previous version intact. A database newer than
// kSchemaVersion is used as it is, with a warning in the log.
[[nodiscard]] Result<> open_database(Database& db);

// Reads user_version.
[[nodiscard]] Result<std::int32_t> schema_version(Database& db);

// The value of a settings row, none when there is no row.
[[nodiscard]] Result<std::optional<std::string>> read_setting(Store& store, std::string_view key);
// Inserts or replaces a settings row; returns the number of changed rows.
[[nodiscard]] Result<int> save_setting(Store& store, std::string_view key, std::string_view value);
// read_setting with errors and the empty text read as absent.
std::optional<std::string> read_setting_of(Store& store, std::string_view key);
// True unless the "usage_reports" setting is exactly "off".
bool usage_reports_on(Store& store);

// Deletes audit rows older than `retention_days` before `now_ms` (cut-off 0
// when that would be negative). Logs the count removed, or a warning on an
// error; never fails its caller. Returns the number of rows removed.
std::int64_t prune_audit(Store& store, std::uint32_t retention_days, std::uint64_t now_ms);

}  // namespace lab::hub
