#include "hub/core/watching.hpp"

namespace lab::hub::core {

bool watching_counts(const WatchState& state, std::uint64_t console) {
  return state.class_running || state.admins.contains(console);
}

std::set<std::string> effective_watch_set(const WatchState& state, std::uint64_t console) {
  if (!watching_counts(state, console)) return {};
  std::set<std::string> devices;
  if (auto watched = state.watched.find(console); watched != state.watched.end()) devices = watched->second;
  if (auto live = state.live_view.find(console); live != state.live_view.end()) devices.insert(live->second);
  return devices;
}

bool in_effective_watch_set(const WatchState& state, std::uint64_t console, const std::string& device) {
  if (!watching_counts(state, console)) return false;
  if (auto live = state.live_view.find(console); live != state.live_view.end() && live->second == device) return true;
  auto watched = state.watched.find(console);
  return watched != state.watched.end() && watched->second.contains(device);
}

std::optional<WatchRequest> watch_settings_compute(const HubConfig& config, const WatchState& state,
                                                   const std::string& device) {
  for (const auto& [console, viewed] : state.live_view) {
    if (viewed != device || !watching_counts(state, console)) continue;
    // The live view that counts decides; control needs a valid controller,
    // whose own console shows this PC live while its watching counts.
    bool control = false;
    if (auto controller = state.control.find(device); controller != state.control.end()) {
      const std::uint64_t by = controller->second.console;
      auto live = state.live_view.find(by);
      control = live != state.live_view.end() && live->second == device && watching_counts(state, by);
    }
    return WatchRequest{.thumbnails = config.live, .live = true, .control = control};
  }
  for (const auto& [console, devices] : state.watched) {
    if (devices.contains(device) && watching_counts(state, console)) {
      return WatchRequest{.thumbnails = config.thumbnails, .live = false, .control = false};
    }
  }
  return std::nullopt;
}

}  // namespace lab::hub::core
