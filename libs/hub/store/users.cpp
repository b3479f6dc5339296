/*
 * Reads and writes the accounts of the users table, with the role held as text in the column and
 * as protocol::Role in code. Each store call runs its cached statements inside one store.with
 * callback, and a fetched row whose columns do not read becomes a storage error, not a partial
 * account. Names match without case through the column's NOCASE collation. remove_user needs
 * several statements, so it wraps its lookup, admin count and delete in one transaction.
 */
#include "hub/store/users.hpp"

#include <limits>

namespace lab::hub::store {
namespace {

// Times are bound as signed 64-bit integers.
std::int64_t as_bound(std::uint64_t ms) {
  // Caps at 9223372036854775807 before the cast. A larger input, such as the maximum uint64, would
  // otherwise turn into -1, which the uint64 reader refuses on the way back.
  return static_cast<std::int64_t>(std::min<std::uint64_t>(ms, std::numeric_limits<std::int64_t>::max()));
}

}  // namespace

protocol::Role role_from_column(std::string_view column) noexcept {
  // The match is exact, as in the SQL comparisons with 'admin' below, so the role given out, the
  // list order and the last-admin count agree on who is an admin.
  return column == "admin" ? protocol::Role::admin : protocol::Role::teacher;
}

std::string_view role_column(protocol::Role role) noexcept {
  return role == protocol::Role::admin ? "admin" : "teacher";
}

Result<std::int64_t> count_users(Store& store) {
  return store.with([](Database& db) -> Result<std::int64_t> {
    LAB_TRY(auto stmt, Statement::cached(db, "SELECT COUNT(*) FROM users"), "count the accounts");
    LAB_TRY(bool row, stmt.step(), "count the accounts");
    auto count = row ? stmt.int64(0) : std::nullopt;
    if (!count) return fail(Errc::storage, "the account count does not read");
    return *count;
  });
}

Result<std::int64_t> insert_user(Store& store, std::string_view name, protocol::Role role, std::string_view pin_hash,
                                 std::uint64_t created) {
  return store.with([&](Database& db) -> Result<std::int64_t> {
    LAB_TRY(auto stmt,
            Statement::cached(db, "INSERT INTO users (name, role, pin_hash, created) VALUES (?1, ?2, ?3, ?4)"));
    LAB_CHECK(stmt.bind_text(1, name));
    LAB_CHECK(stmt.bind_text(2, role_column(role)));
    LAB_CHECK(stmt.bind_text(3, pin_hash));
    LAB_CHECK(stmt.bind_int64(4, as_bound(created)));
    LAB_TRY(bool row, stmt.step());
    (void)row;
    return db.changes();
  });
}

Result<std::optional<StoredUser>> find_user(Store& store, std::string_view name) {
  return store.with([&](Database& db) -> Result<std::optional<StoredUser>> {
    // The name is selected too because the match ignores case: a lookup of dara returns the stored
    // Dara.
    LAB_TRY(auto stmt, Statement::cached(db, "SELECT name, role, pin_hash FROM users WHERE name = ?1"));
    LAB_CHECK(stmt.bind_text(1, name));
    LAB_TRY(bool row, stmt.step());
    if (!row) return std::optional<StoredUser>();
    auto stored_name = stmt.text(0);
    auto role = stmt.text(1);
    auto pin_hash = stmt.text(2);
    if (!stored_name || !role || !pin_hash) return fail(Errc::storage, "an account row does not read");
    return std::optional<StoredUser>(
        StoredUser{std::move(*stored_name), role_from_column(*role), std::move(*pin_hash)});
  });
}

Result<std::vector<StoredAccount>> list_users(Store& store) {
  return store.with([](Database& db) -> Result<std::vector<StoredAccount>> {
    // role = 'admin' is 1 for admins and 0 for the rest, so the descending order puts admins
    // first; within each group the names sort without case.
    LAB_TRY(auto stmt, Statement::cached(db,
                                         "SELECT name, role, created, last_login FROM users "
                                         "ORDER BY role = 'admin' DESC, name COLLATE NOCASE"));
    std::vector<StoredAccount> accounts;
    for (;;) {
      LAB_TRY(bool row, stmt.step());
      if (!row) return accounts;
      auto name = stmt.text(0);
      auto role = stmt.text(1);
      auto created = stmt.uint64(2);
      auto last_login = stmt.uint64(3);
      // last_login is NULL until a first login is stored, so NULL passes as none, while a value
      // that is present but unreadable fails the list.
      if (!name || !role || !created || (!stmt.is_null(3) && !last_login)) {
        return fail(Errc::storage, "an account row does not read");
      }
      accounts.push_back(StoredAccount{std::move(*name), role_from_column(*role), *created, last_login});
    }
  });
}

Result<> update_pin_hash(Store& store, std::string_view name, std::string_view pin_hash) {
  return store.with([&](Database& db) -> Result<> {
    LAB_TRY(auto stmt, Statement::cached(db, "UPDATE users SET pin_hash = ?2 WHERE name = ?1"));
    LAB_CHECK(stmt.bind_text(1, name));
    LAB_CHECK(stmt.bind_text(2, pin_hash));
    // An unknown name matches no row and still succeeds.
    LAB_TRY(bool row, stmt.step());
    (void)row;
    return {};
  });
}

Result<> set_last_login(Store& store, std::string_view name, std::uint64_t at) {
  return store.with([&](Database& db) -> Result<> {
    LAB_TRY(auto stmt, Statement::cached(db, "UPDATE users SET last_login = ?2 WHERE name = ?1"));
    LAB_CHECK(stmt.bind_text(1, name));
    LAB_CHECK(stmt.bind_int64(2, as_bound(at)));
    LAB_TRY(bool row, stmt.step());
    (void)row;
    return {};
  });
}

namespace {

// The checks and the delete of remove_user, inside its transaction. Each
// statement is reset before the next runs and before the commit.
Result<RemovedUser> remove_user_in_transaction(Database& db, std::string_view name) {
  RemovedUser removed;
  bool admin = false;
  {
    LAB_TRY(auto stmt, Statement::cached(db, "SELECT name, role FROM users WHERE name = ?1"));
    LAB_CHECK(stmt.bind_text(1, name));
    LAB_TRY(bool row, stmt.step());
    if (!row) return RemovedUser{RemoveUser::no_account, {}};
    auto stored = stmt.text(0);
    auto role = stmt.text(1);
    if (!stored || !role) return fail(Errc::storage, "an account row does not read");
    // Taken before the delete, so the caller gets the stored spelling, such as Dara for a request
    // of dara.
    removed.name = std::move(*stored);
    admin = *role == "admin";
  }
  if (admin) {
    LAB_TRY(auto stmt, Statement::cached(db, "SELECT COUNT(*) FROM users WHERE role = 'admin'"));
    LAB_TRY(bool row, stmt.step());
    auto admins = row ? stmt.int64(0) : std::nullopt;
    if (!admins) return fail(Errc::storage, "the admin count does not read");
    // The account to be removed is itself in this count: 1 means it is the last admin, while 2
    // leaves one after the delete.
    if (*admins < 2) return RemovedUser{RemoveUser::last_admin, {}};
  }
  {
    LAB_TRY(auto stmt, Statement::cached(db, "DELETE FROM users WHERE name = ?1"));
    LAB_CHECK(stmt.bind_text(1, name));
    LAB_TRY(bool row, stmt.step());
    (void)row;
  }
  removed.outcome = RemoveUser::removed;
  return removed;
}

}  // namespace

Result<RemovedUser> remove_user(Store& store, std::string_view name) {
  return store.with([&](Database& db) -> Result<RemovedUser> {
    LAB_CHECK(db.exec("BEGIN DEFERRED"));
    auto removed = remove_user_in_transaction(db, name);
    // A refusal (no_account or last_admin) rolls back just as an error does, because a transaction
    // left open would make the next BEGIN on this connection fail.
    if (!removed || removed->outcome != RemoveUser::removed) {
      (void)db.exec("ROLLBACK");
      return removed;
    }
    // A failed COMMIT can leave the transaction open, as when the database is busy, so it is
    // rolled back before the error is returned.
    if (auto committed = db.exec("COMMIT"); !committed) {
      (void)db.exec("ROLLBACK");
      return std::unexpected(std::move(committed).error());
    }
    return removed;
  });
}

}  // namespace lab::hub::store
