#include "base/named_lock.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace lab {
namespace {

TEST(NamedLock, SerialisesWriters) {
  NamedLock<int> counter{"counter lock", 0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 10000; ++i) ++*counter.lock();
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(*counter.lock(), 40000);
  EXPECT_EQ(counter.name(), "counter lock");
}

TEST(RwNamedLock, ReadersShareWritersExclude) {
  RwNamedLock<std::vector<int>> devices{"devices lock"};
  devices.write()->push_back(7);
  auto first = devices.read();
  auto second = devices.read();  // two readers at once do not block
  EXPECT_EQ(first->size(), 1u);
  EXPECT_EQ(second->front(), 7);
}

}  // namespace
}  // namespace lab
