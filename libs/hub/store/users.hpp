#pragma once

// The users table: the lab's accounts. Each function is blocking and runs
// one statement under the store lock (remove_user: one transaction), with a
// statement the connection keeps. Coroutines call them through the blocking
// pool. Errors are SQLite errors (Errc::storage).
//
// `name` is unique under SQLite's NOCASE collation, so every lookup by name
// here matches names that differ only in the case of ASCII letters.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "hub/store/database.hpp"
#include "protocol/console.hpp"

namespace lab::hub::store {

// The role of a row: exactly "admin" is admin, any other text teacher.
protocol::Role role_from_column(std::string_view column) noexcept;
// The text stored for a role: "admin" or "teacher".
std::string_view role_column(protocol::Role role) noexcept;

// What find_user reads.
struct StoredUser {
  std::string name;  // as stored
  protocol::Role role = protocol::Role::teacher;
  std::string pin_hash;
  bool operator==(const StoredUser&) const = default;
};

// What list_users reads. Times are ms since the Unix epoch; a negative or
// non-integer value makes the row (and the query) fail to read.
struct StoredAccount {
  std::string name;
  protocol::Role role = protocol::Role::teacher;
  std::uint64_t created = 0;
  std::optional<std::uint64_t> last_login;
  bool operator==(const StoredAccount&) const = default;
};

// The number of accounts.
[[nodiscard]] Result<std::int64_t> count_users(Store& store);

// INSERT INTO users (name, role, pin_hash, created); the row count. A name
// taken already (in any ASCII case) fails with the UNIQUE constraint.
[[nodiscard]] Result<std::int64_t> insert_user(Store& store, std::string_view name, protocol::Role role,
                                               std::string_view pin_hash, std::uint64_t created);

// The account called `name`, or none.
[[nodiscard]] Result<std::optional<StoredUser>> find_user(Store& store, std::string_view name);

// Every account, admins first, then by name under NOCASE.
[[nodiscard]] Result<std::vector<StoredAccount>> list_users(Store& store);

// Sets the account's PIN hash.
[[nodiscard]] Result<> update_pin_hash(Store& store, std::string_view name, std::string_view pin_hash);

// Sets the account's last login to `at`.
[[nodiscard]] Result<> set_last_login(Store& store, std::string_view name, std::uint64_t at);

// remove_user's answer when it did not fail.
enum class RemoveUser : std::uint8_t { removed, no_account, last_admin };
struct RemovedUser {
  RemoveUser outcome = RemoveUser::no_account;
  std::string name;  // the stored name, when removed
};

// In one transaction (BEGIN DEFERRED) holding the store lock throughout:
// finds the account, refuses to remove the lab's last admin, deletes it.
// A refusal or an error rolls back.
[[nodiscard]] Result<RemovedUser> remove_user(Store& store, std::string_view name);

}  // namespace lab::hub::store
