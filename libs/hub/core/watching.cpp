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

std::optional<std::pair<std::string, std::optional<WatchRequest>>> watch_settings_for(const HubConfig& config,
                                                                                      const WatchState& before,
                                                                                      const WatchState& after,
                                                                                      const std::string& device) {
  auto wanted = watch_settings_compute(config, after, device);
  if (watch_settings_compute(config, before, device) == wanted) return std::nullopt;
  return std::pair{device, std::move(wanted)};
}

std::vector<std::pair<std::string, Controller>> prune_controls(WatchState& state) {
  std::vector<std::pair<std::string, Controller>> removed;
  std::map<std::string, Controller> kept;
  for (auto& [device, controller] : state.control) {
    auto live = state.live_view.find(controller.console);
    const bool valid =
        live != state.live_view.end() && live->second == device && watching_counts(state, controller.console);
    if (valid) {
      kept.emplace(device, std::move(controller));
    } else {
      removed.emplace_back(device, std::move(controller));
    }
  }
  state.control = std::move(kept);
  return removed;
}

}  // namespace lab::hub::core
