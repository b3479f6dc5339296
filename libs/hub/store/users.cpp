#include "hub/store/users.hpp"

namespace lab::hub::store {

Result<std::int64_t> count_users(Store& store) {
  return store.with([](Database& db) -> Result<std::int64_t> {
    LAB_TRY(auto stmt, Statement::prepare(db, "SELECT COUNT(*) FROM users"), "count the accounts");
    LAB_TRY(bool row, stmt.step(), "count the accounts");
    auto count = row ? stmt.int64(0) : std::nullopt;
    if (!count) return fail(Errc::storage, "the account count does not read");
    return *count;
  });
}

}  // namespace lab::hub::store
