#pragma once

// Who watches, views live and controls which PC, and whether a class is
// running: the state behind the "watching lock". A console's watching counts
// while a class runs, or always when its user is a lab admin.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/named_lock.hpp"
#include "hub/core/config.hpp"
#include "hub/core/lock_order.hpp"
#include "protocol/hub_message.hpp"

namespace lab::hub::core {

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
// PC while its watching counts; empty otherwise.
std::set<std::string> effective_watch_set(const WatchState& state, std::uint64_t console);

// True when `device` is in the console's effective set, without building it.
bool in_effective_watch_set(const WatchState& state, std::uint64_t console, const std::string& device);

// What the hub wants of one PC while somebody watches it: pictures at this
// period and width, whether a console shows it full screen, and whether a
// console controls it. No request (none) when nobody's watching counts.
struct WatchRequest {
  protocol::ThumbSettings thumbnails;
  bool live = false;
  bool control = false;
  bool operator==(const WatchRequest&) const = default;
};

// The PC's current request. A console whose watching counts and that shows
// the PC full screen asks for the live settings (with control when that
// console's control of the PC is valid); else a console whose watching
// counts and that watches the PC asks for the thumbnail settings; else none.
// Pure; the caller holds the "watching lock" (or owns the state).
std::optional<WatchRequest> watch_settings_compute(const HubConfig& config, const WatchState& state,
                                                   const std::string& device);

// The PC's request when it differs between the two states: (device, request
// in `after`); none when both give the same request. Pure.
std::optional<std::pair<std::string, std::optional<WatchRequest>>> watch_settings_for(const HubConfig& config,
                                                                                      const WatchState& before,
                                                                                      const WatchState& after,
                                                                                      const std::string& device);

// Takes out of `state.control` every controller that is no longer valid (its
// console does not show the PC live, or that console's watching does not
// count) and gives them back, in device id order. Pure.
std::vector<std::pair<std::string, Controller>> prune_controls(WatchState& state);

// The watch state behind the "watching lock". Every member takes the lock
// and gives it back before it returns.
class Watching {
 public:
  bool class_running() const { return state_.lock()->class_running; }
  void set_class_running(bool running) { state_.lock()->class_running = running; }

  // True when a picture of `device` may go to the console.
  bool sees(std::uint64_t console, const std::string& device) const {
    return in_effective_watch_set(*state_.lock(), console, device);
  }

  // True when the console holds the control of `device`.
  bool controls(std::uint64_t console, const std::string& device) const {
    auto state = state_.lock();
    auto found = state->control.find(device);
    return found != state->control.end() && found->second.console == console;
  }

  // The PC's current request (watch_settings_compute under the lock).
  std::optional<WatchRequest> request_for(const HubConfig& config, const std::string& device) const {
    return watch_settings_compute(config, *state_.lock(), device);
  }

  // Runs `fn(WatchState&)` with the lock held and returns what it returns;
  // `fn` must not wait, take another lock or call out of the hub core.
  template <class Fn>
  std::invoke_result_t<Fn&, WatchState&> with(Fn&& fn) {
    auto state = state_.lock();
    return fn(*state);
  }

 private:
  mutable NamedLock<WatchState> state_{"watching lock", HubLock::watching};
};

}  // namespace lab::hub::core
