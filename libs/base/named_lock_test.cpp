/*
 * Runs both lock types from several threads to show what they let in and keep out, then takes
 * locks of three ranks in allowed and forbidden orders. The forbidden orders end in an abort, so
 * they run as death tests and are skipped where the order is not checked. Guards do the unlocking,
 * so the scope or reset() of a guard decides which ranks are held at the next step.
 */
#include "base/named_lock.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <thread>
#include <vector>

namespace lab {
namespace {

// A lock order of this test's own.
enum class TestLock : std::uint16_t { outer = 1, middle = 2, inner = 3 };

TEST(NamedLock, SerialisesWriters) {
  NamedLock<int> counter{"counter lock", TestLock::inner, 0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      // The temporary guard lives to the end of the full expression, so the read, the add and the
      // write of one increment happen under one lock.
      for (int i = 0; i < 10000; ++i) ++*counter.lock();
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(*counter.lock(), 40000);
  EXPECT_EQ(counter.name(), "counter lock");
}

TEST(RwNamedLock, ReadersShareWritersExclude) {
  RwNamedLock<std::vector<int>> devices{"devices lock", TestLock::inner};
  // This guard is gone at the semicolon; if it were kept, the read below on the same thread would
  // break the order.
  devices.write()->push_back(7);
  std::optional<int> seen_by_other_reader;
  auto first = devices.read();
  // A reader on another thread is not kept out by this one.
  std::thread([&] { seen_by_other_reader = devices.read()->front(); }).join();
  EXPECT_EQ(first->size(), 1u);
  EXPECT_EQ(seen_by_other_reader, 7);
}

// Three locks, one per rank of the test's order.
struct Locks {
  NamedLock<int> outer{"outer lock", TestLock::outer, 0};
  RwNamedLock<int> middle{"middle lock", TestLock::middle, 0};
  NamedLock<int> inner{"inner lock", TestLock::inner, 0};
};

TEST(LockOrder, LocksTakenUpTheOrderAndReleasedInAnyOrderPass) {
  Locks locks;
  {
    auto outer = locks.outer.lock();
    auto middle = locks.middle.read();
    auto inner = locks.inner.lock();
    *inner = *outer + *middle + 1;
  }
  std::optional<NamedLock<int>::Guard> outer(locks.outer.lock());
  std::optional<RwNamedLock<int>::WriteGuard> middle(locks.middle.write());
  // Leaves only the middle lock, rank 2, in this thread's list, so the inner lock, rank 3, may
  // still follow.
  outer.reset();  // released before the lock taken after it
  {
    auto inner = locks.inner.lock();
    middle.reset();
    EXPECT_EQ(*inner, 1);
    // Each thread keeps its own order: another thread takes the outer lock
    // while this one holds the inner.
    std::thread([&] { *locks.outer.lock() = 2; }).join();
  }
  EXPECT_EQ(*locks.outer.lock(), 2);
}

TEST(LockOrderDeathTest, ALockTakenAgainstTheOrderAbortsNamingBothLocks) {
  if (!detail::kLockOrderChecked) GTEST_SKIP() << "release builds do not check the lock order";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    const char* name;
    void (*take)(Locks&);
    const char* message;
  };
  const Case kCases[] = {
      {"inner, then outer",
       [](Locks& locks) {
         auto inner = locks.inner.lock();
         auto outer = locks.outer.lock();
       },
       "lock order broken: taking \"outer lock\" while holding \"inner lock\""},
      {"a writer under the lock after it",
       [](Locks& locks) {
         auto inner = locks.inner.lock();
         auto middle = locks.middle.write();
       },
       "taking \"middle lock\" while holding \"inner lock\""},
      {"one lock read twice",
       [](Locks& locks) {
         auto first = locks.middle.read();
         auto second = locks.middle.read();
       },
       "taking \"middle lock\" while holding \"middle lock\""},
      {"two locks of one rank",
       [](Locks& locks) {
         // A different mutex of the same rank: 3 is not above 3, so the second lock aborts.
         NamedLock<int> twin{"twin lock", TestLock::inner, 0};
         auto inner = locks.inner.lock();
         auto other = twin.lock();
       },
       "taking \"twin lock\" while holding \"inner lock\""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // The locks are made inside the statement, so they belong to the process that aborts and each
    // case starts with nothing held.
    EXPECT_DEATH(
        {
          Locks locks;
          c.take(locks);
        },
        c.message);
  }
}

}  // namespace
}  // namespace lab
