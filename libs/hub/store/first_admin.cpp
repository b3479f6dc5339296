/*
 * Creates the admin account with a single INSERT ... SELECT, whose NOT EXISTS test and write
 * cannot be separated by another caller.
 */
#include "hub/store/first_admin.hpp"

namespace lab::hub::store {

Result<bool> insert_first_admin(Store& store, std::string_view name, std::string_view pin_hash, std::uint64_t created) {
  return store.with([&](Database& db) -> Result<bool> {
    LAB_TRY(auto stmt,
            Statement::prepare(db,
                               "INSERT INTO users (name, role, pin_hash, created) "
                               "SELECT ?1, 'admin', ?2, ?3 WHERE NOT EXISTS (SELECT 1 FROM users)"),
            "create the first admin");
    LAB_CHECK(stmt.bind_text(1, name), "create the first admin");
    LAB_CHECK(stmt.bind_text(2, pin_hash), "create the first admin");
    LAB_CHECK(stmt.bind_int64(3, static_cast<std::int64_t>(created)), "create the first admin");
    LAB_CHECK(stmt.step(), "create the first admin");
    // An account of any role blocks the insert; the SELECT then yields no row and the count is 0,
    // which is not an error.
    return db.changes() == 1;
  });
}

}  // namespace lab::hub::store
