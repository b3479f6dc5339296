#pragma once

// What the hub watches for: for now, whether a class is running.

#include "base/named_lock.hpp"

namespace lab::hub::core {

struct WatchState {
  bool class_running = false;
};

// The watch state behind the "watching lock". Every member takes the lock
// and gives it back before it returns.
class Watching {
 public:
  bool class_running() const { return state_.lock()->class_running; }
  void set_class_running(bool running) { state_.lock()->class_running = running; }

 private:
  mutable NamedLock<WatchState> state_{"watching lock"};
};

}  // namespace lab::hub::core
