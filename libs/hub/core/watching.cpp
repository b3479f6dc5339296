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

}  // namespace lab::hub::core
