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

TEST(WatchSettings, LiveViewBeatsThumbnailsAndControlNeedsAValidController) {
  const HubConfig config;
  const WatchRequest thumbnails{.thumbnails = {.every_ms = 1000, .width = 480}};
  const WatchRequest live{.thumbnails = {.every_ms = 100, .width = 1280}, .live = true};
  WatchRequest controlled = live;
  controlled.control = true;

  WatchState state;
  state.admins.insert(1);
  state.watched[1] = {"pc-a", "pc-b"};  // an admin watches pc-a and pc-b
  state.watched[2] = {"pc-c"};          // a teacher watches pc-c
  state.live_view[3] = "pc-b";          // a teacher shows pc-b live
  state.admins.insert(4);
  state.live_view[4] = "pc-d";  // an admin shows pc-d live and controls it
  state.control["pc-d"] = Controller{.actor = "Ann (admin)", .by = "Ann", .console = 4};
  state.control["pc-b"] = Controller{.actor = "Ben (teacher)", .by = "Ben", .console = 3};
  state.control["pc-a"] = Controller{.actor = "Ann (admin)", .by = "Ann", .console = 4};  // not Ann's live view
  state.live_view[5] = "pc-e";  // a teacher shows pc-e live; its controller's console shows nothing
  state.control["pc-e"] = Controller{.actor = "Cy (teacher)", .by = "Cy", .console = 6};

  struct Case {
    const char* name;
    bool class_running;
    std::string device;
    std::optional<WatchRequest> want;
  };
  const Case kCases[] = {
      {"an admin's thumbnails count without a class", false, "pc-a", thumbnails},
      {"a teacher's live view does not count without a class", false, "pc-b", thumbnails},
      {"a teacher's live view counts in a class, with control", true, "pc-b", controlled},
      {"a teacher's thumbnails count only in a class", false, "pc-c", std::nullopt},
      {"a teacher's thumbnails in a class", true, "pc-c", thumbnails},
      {"an admin's live view with control", false, "pc-d", controlled},
      {"a controller whose console shows another PC", true, "pc-e", live},
      {"nobody watches", true, "pc-z", std::nullopt},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    state.class_running = c.class_running;
    EXPECT_EQ(watch_settings_compute(config, state, c.device), c.want);
  }
}

}  // namespace
}  // namespace lab::hub::core
