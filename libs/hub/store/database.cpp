/*
 * Wraps a SQLite connection and its prepared statements so that SQLite failures come back as
 * Errors of kind storage and destructors release the handles. A caller opens a Database, gets a
 * Statement, binds its parameters, steps it and then reads columns or changes(). The connection
 * has no mutex of its own, so that whole run belongs under one lock. A Statement points at its
 * Database, which must neither move nor close while the Statement is in use.
 */
#include "hub/store/database.hpp"

#include "base/files.hpp"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <limits>
#include <utility>

#include <fmt/core.h>

namespace lab::hub::store {
namespace {

// sqlite3_errmsg describes the connection's latest failure, so this must run before any further
// call on `db`. A missing table gives, for example, "no such table: certs (code 1)".
Error sqlite_error(sqlite3* db, int code, std::string_view doing) {
  std::string detail = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(code);
  detail += fmt::format(" (code {})", code);
  Error e(Errc::storage, std::move(detail));
  if (!doing.empty()) e.with(doing);
  return e;
}

// A file name (not ":memory:" and not a URI) whose file the hub owns.
bool names_a_file(const std::string& name) {
  return name != ":memory:" && !name.starts_with("file:") && !name.empty();
}

// hub.db holds the lab's accounts and audit trail: owner only. A missing
// file is made with mode 0600 before SQLite opens it; an existing one is
// narrowed to 0600. SQLite gives the -wal and -shm files the main file's mode.
Result<> make_owner_only(const std::string& path) {
  if (!files::create_file(path, files::kOwnerOnly)) return {};  // let SQLite report why the file cannot be opened
  if (!files::set_permissions(path, files::kOwnerOnly))
    return fail(Errc::io, "could not make hub.db readable by its owner only");
  return {};
}

}  // namespace

Result<Database> Database::open(const std::string& name) {
  // c_str() is read only up to the first NUL, so a longer name would silently open the file named
  // by its first part.
  if (name.find('\0') != std::string::npos) return fail(Errc::invalid_input, "database path holds a NUL character");
  if (names_a_file(name)) LAB_CHECK(make_owner_only(name));
  sqlite3* db = nullptr;
  const int flags =
      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE;
  const int rc = sqlite3_open_v2(name.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    // SQLite usually hands back a handle even when the open fails: its message is read first, then
    // it is closed. Closing a null handle does nothing.
    Error e = sqlite_error(db, rc, "open the database");
    sqlite3_close(db);
    return std::unexpected(std::move(e));
  }
  sqlite3_extended_result_codes(db, 1);
  sqlite3_busy_timeout(db, 5000);
  return Database(db);
}

// The source is left with a null handle and an empty map, so its destructor neither finalizes nor
// closes what now belongs to this object.
Database::Database(Database&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)), cached_(std::exchange(other.cached_, {})) {}

Database& Database::operator=(Database&& other) noexcept {
  if (this != &other) {
    close();
    db_ = std::exchange(other.db_, nullptr);
    cached_ = std::exchange(other.cached_, {});
  }
  return *this;
}

Database::~Database() {
  close();
}

void Database::close() noexcept {
  // sqlite3_close refuses with SQLITE_BUSY while a statement is not finalized, and the connection
  // would stay open.
  for (auto& [sql, stmt] : cached_) sqlite3_finalize(stmt);
  cached_.clear();
  sqlite3_close(db_);
  db_ = nullptr;
}

// Copies the text because sqlite3_exec needs a terminating NUL. It stops at the first failing
// statement, and those before it stay in effect unless the caller opened a transaction.
Result<> Database::exec(std::string_view sql) {
  const std::string text(sql);
  const int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return std::unexpected(sqlite_error(db_, rc, {}));
  return {};
}

Error Database::last_error(std::string_view doing) const {
  return sqlite_error(db_, sqlite3_extended_errcode(db_), doing);
}

// A SELECT does not reset this count, so read it right after the step it belongs to, under the
// same lock.
std::int64_t Database::changes() const {
  return sqlite3_changes64(db_);
}

std::int64_t Database::last_insert_rowid() const {
  return sqlite3_last_insert_rowid(db_);
}

Result<Statement> Statement::prepare(Database& db, std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  const int rc = sqlite3_prepare_v2(db.handle(), sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
  if (rc != SQLITE_OK) return std::unexpected(sqlite_error(db.handle(), rc, {}));
  return Statement(db, stmt);
}

Result<Statement> Statement::cached(Database& db, std::string_view sql) {
  auto found = db.cached_.find(std::string(sql));
  if (found != db.cached_.end()) return Statement(db, found->second, false);
  sqlite3_stmt* stmt = nullptr;
  const int rc = sqlite3_prepare_v3(db.handle(), sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT,
                                    &stmt, nullptr);
  if (rc != SQLITE_OK) return std::unexpected(sqlite_error(db.handle(), rc, {}));
  db.cached_.emplace(std::string(sql), stmt);
  return Statement(db, stmt, false);
}

Statement::Statement(Statement&& other) noexcept
    : db_(other.db_), stmt_(std::exchange(other.stmt_, nullptr)), owned_(other.owned_) {}

Statement::~Statement() {
  if (owned_) {
    sqlite3_finalize(stmt_);
  } else if (stmt_ != nullptr) {
    // The reset ends the run, since SQLite refuses to bind to a statement in mid-run, and clearing
    // the bindings keeps old values from reaching the next user.
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
  }
}

Result<> Statement::bind_text(int index, std::string_view value) {
  // SQLITE_TRANSIENT makes SQLite copy the bytes, so `value` may be a temporary.
  const int rc = sqlite3_bind_text(stmt_, index, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
  if (rc != SQLITE_OK) return std::unexpected(sqlite_error(db_->handle(), rc, {}));
  return {};
}

Result<> Statement::bind_int64(int index, std::int64_t value) {
  const int rc = sqlite3_bind_int64(stmt_, index, value);
  if (rc != SQLITE_OK) return std::unexpected(sqlite_error(db_->handle(), rc, {}));
  return {};
}

Result<> Statement::bind_null(int index) {
  const int rc = sqlite3_bind_null(stmt_, index);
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
  // The order matters: the column type is undefined after a conversion, and the byte count must be
  // taken after sqlite3_column_text has made the UTF-8 form.
  if (is_null(column)) return std::nullopt;
  const auto* bytes = sqlite3_column_text(stmt_, column);
  const int size = sqlite3_column_bytes(stmt_, column);
  if (bytes == nullptr) return std::string();
  return std::string(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(size));
}

std::optional<std::int64_t> Statement::int64(int column) const {
  // Without this test SQLite would convert: the text 'abc' would read as 0 instead of none.
  if (sqlite3_column_type(stmt_, column) != SQLITE_INTEGER) return std::nullopt;
  return sqlite3_column_int64(stmt_, column);
}

std::optional<std::uint64_t> Statement::uint64(int column) const {
  auto v = int64(column);
  if (!v || *v < 0) return std::nullopt;
  return static_cast<std::uint64_t>(*v);
}

// A value out of range reads as none instead of wrapping: 2147483648 would otherwise become
// -2147483648.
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

}  // namespace lab::hub::store
