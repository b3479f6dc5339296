#include "hub/core/watching.hpp"

#include <gtest/gtest.h>

namespace lab::hub::core {
namespace {

using Set = std::set<std::string>;

TEST(WatchState, EffectiveSetCountsOnlyInAClassOrForAnAdmin) {
  WatchState state;
  state.watched[1] = {"pc-a", "pc-b"};  // an admin's console
  state.admins.insert(1);
  state.watched[2] = {"pc-c"};  // a teacher's console
  state.live_view[2] = "pc-d";
  state.live_view[3] = "pc-e";  // a teacher's, live view only

  struct Case {
    const char* name;
    bool class_running;
    std::uint64_t console;
    Set effective;
  };
  const Case kCases[] = {
      {"admin without a class", false, 1, {"pc-a", "pc-b"}},
      {"teacher without a class", false, 2, {}},
      {"teacher in a class: watched and live view", true, 2, {"pc-c", "pc-d"}},
      {"teacher in a class: live view alone", true, 3, {"pc-e"}},
      {"unknown console", true, 9, {}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    state.class_running = c.class_running;
    EXPECT_EQ(effective_watch_set(state, c.console), c.effective);
    for (const char* device : {"pc-a", "pc-b", "pc-c", "pc-d", "pc-e"})
      EXPECT_EQ(in_effective_watch_set(state, c.console, device), c.effective.contains(device)) << device;
  }
}

}  // namespace
}  // namespace lab::hub::core
