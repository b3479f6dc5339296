#pragma once

// The hub's one SQLite connection and its statements. Everything in store/
// is blocking: coroutines reach it through the blocking pool, never from a
// network strand.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>

#include "base/error.hpp"
#include "base/named_lock.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace lab::hub::store {

// One SQLite connection. Move-only; closes the connection when destroyed.
// Not thread-safe: the hub reaches it only through the Store.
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

  // The number of rows the latest INSERT, UPDATE or DELETE changed.
  std::int64_t changes() const;
  // The rowid of the latest INSERT.
  std::int64_t last_insert_rowid() const;

  sqlite3* handle() const noexcept { return db_; }

 private:
  friend class Statement;
  explicit Database(sqlite3* db) noexcept : db_(db) {}
  void close() noexcept;
  sqlite3* db_ = nullptr;
  // Statements prepared once and kept (Statement::cached), by their SQL
  // text; finalized before the connection closes.
  std::unordered_map<std::string, sqlite3_stmt*> cached_;
};

// One prepared statement, finalized when destroyed.
class Statement {
 public:
  [[nodiscard]] static Result<Statement> prepare(Database& db, std::string_view sql);
  // The connection's kept statement for `sql`, prepared on first use. The
  // handle resets it and clears its bindings when it goes, so one cached
  // statement is in use at a time per SQL text (the store lock sees to it).
  [[nodiscard]] static Result<Statement> cached(Database& db, std::string_view sql);

  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&&) = delete;
  Statement(const Statement&) = delete;
  ~Statement();

  // Parameters count from 1.
  [[nodiscard]] Result<> bind_text(int index, std::string_view value);
  [[nodiscard]] Result<> bind_int64(int index, std::int64_t value);
  [[nodiscard]] Result<> bind_null(int index);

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
  Statement(Database& db, sqlite3_stmt* stmt, bool owned = true) noexcept : db_(&db), stmt_(stmt), owned_(owned) {}
  Database* db_;
  sqlite3_stmt* stmt_;
  bool owned_ = true;  // false for a cached statement, which the Database keeps
};

// The hub's one connection behind the "store lock". The store lock is always
// the innermost lock: nothing else is taken while it is held. Any thread may
// call with(); it blocks while another holds the lock.
class Store {
 public:
  explicit Store(Database db) : db_("store lock", LockRank::innermost(), std::move(db)) {}

  // Runs `fn(Database&)` with the store lock held and returns what it
  // returns. `fn` must not take another lock.
  template <class Fn>
  std::invoke_result_t<Fn&, Database&> with(Fn&& fn) {
    auto db = db_.lock();
    return fn(*db);
  }

  // Gives the connection back; the store must not be in use.
  Database release() && { return std::move(*db_.lock()); }

 private:
  NamedLock<Database> db_;
};

}  // namespace lab::hub::store
