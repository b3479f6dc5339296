/*
 * Checks that only one first account can be made, by calls in sequence and by two threads racing
 * on one store, each time on a fresh in-memory database with the full schema.
 */
#include "hub/store/first_admin.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "hub/store/schema.hpp"
#include "hub/store/users.hpp"

namespace lab::hub::store {
namespace {

Store fresh_store() {
  auto db = Database::open(":memory:");
  EXPECT_TRUE(db.has_value());
  EXPECT_TRUE(open_database(*db).has_value());
  return Store(std::move(*db));
}

TEST(FirstAdmin, OnlyTheFirstAccountIsMade) {
  Store store = fresh_store();
  EXPECT_EQ(insert_first_admin(store, "Ann", "hash-a", 1).value_or(false), true);
  EXPECT_EQ(insert_first_admin(store, "Bea", "hash-b", 2).value_or(true), false);
  // "ann" would also break the case-insensitive UNIQUE on the name, but the guard yields no row to
  // insert, so the answer is false and not an error.
  EXPECT_EQ(insert_first_admin(store, "ann", "hash-c", 3).value_or(true), false);
  EXPECT_EQ(count_users(store).value_or(-1), 1);
  auto role = store.with([](Database& db) {
    auto stmt = Statement::prepare(db, "SELECT name, role, created FROM users");
    EXPECT_TRUE(stmt.has_value());
    EXPECT_EQ(stmt->step().value_or(false), true);
    return std::tuple{stmt->text(0), stmt->text(1), stmt->int64(2)};
  });
  EXPECT_EQ(role, std::tuple(std::optional<std::string>("Ann"), std::optional<std::string>("admin"),
                             std::optional<std::int64_t>(1)));
}

TEST(FirstAdmin, TwoAtOnceMakeOne) {
  // Which thread gets the store lock first can vary, so the race is run 50 times; either may win.
  for (int round = 0; round < 50; ++round) {
    Store store = fresh_store();
    Result<bool> first = false;
    Result<bool> second = false;
    std::thread one([&] { first = insert_first_admin(store, "Ann", "hash-a", 1); });
    std::thread two([&] { second = insert_first_admin(store, "Bea", "hash-b", 1); });
    one.join();
    two.join();
    ASSERT_TRUE(first.has_value() && second.has_value());
    // Exactly one must be true; equal results would mean that both calls or neither claimed the
    // account.
    EXPECT_NE(*first, *second) << round;
    EXPECT_EQ(count_users(store).value_or(-1), 1);
  }
}

}  // namespace
}  // namespace lab::hub::store
