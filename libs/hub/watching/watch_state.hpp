#pragma once

// Who watches, views live and controls which PC: the state behind
// "watching lock". A console's watching counts while a class runs, or
// always when its user is a lab admin.

#include <cstdint>
#include <map>
#include <set>
#include <string>

namespace lab::hub::watching {

// One granted control of a PC's keyboard and mouse.
struct Controller {
  std::string actor;          // the controlling user's audit actor, "Ann (teacher)"
  std::string by;             // the controlling user's account name, shown as the PC's controlled_by
  std::uint64_t console = 0;  // the controlling console's id
  bool operator==(const Controller&) const = default;
};

struct WatchState {
  // The PCs each console shows as thumbnails; no entry for an empty set.
  std::map<std::uint64_t, std::set<std::string>> watched;
  // The one PC each console shows full screen.
  std::map<std::uint64_t, std::string> live_view;
  // Consoles whose logged-in user is an admin, as their latest watch or
  // live-view request said.
  std::set<std::uint64_t> admins;
  // Admin consoles whose watching outside a class was audited since the
  // last class start.
  std::set<std::uint64_t> outside_audited;
  // At most one controller per PC, by device id.
  std::map<std::string, Controller> control;
  // Mirrors whether a class runs.
  bool class_running = false;
  bool operator==(const WatchState&) const = default;
};

// True when the console's watching counts: a class runs, or it is an admin's.
bool watching_counts(const WatchState& state, std::uint64_t console);

// The PCs the console may see pictures of: its watched PCs and its live-view
// PC while its watching counts; empty otherwise. The caller holds
// "watching lock".
std::set<std::string> effective_watch_set(const WatchState& state, std::uint64_t console);

// True when `device` is in the console's effective set, without building it.
bool in_effective_watch_set(const WatchState& state, std::uint64_t console, const std::string& device);

}  // namespace lab::hub::watching
