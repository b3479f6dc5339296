#pragma once

// The class running in the lab, if any.

#include <optional>
#include <type_traits>
#include <utility>

#include "base/named_lock.hpp"
#include "hub/core/lock_order.hpp"
#include "hub/core/saved_settings.hpp"

namespace lab::hub::core {

// The running class behind the "class lock". Every member takes the lock and
// gives it back before it returns.
class RunningClass {
 public:
  std::optional<ClassState> current() const { return *class_.lock(); }
  void set(std::optional<ClassState> running) { *class_.lock() = std::move(running); }

  // Runs `fn(std::optional<ClassState>&)` with the lock held and returns what
  // it returns. `fn` must not wait; it may take the "watching lock" (to
  // change class_running in the same holding) and the "store lock" (to save
  // the class), which come after this one.
  template <class Fn>
  std::invoke_result_t<Fn&, std::optional<ClassState>&> with(Fn&& fn) {
    auto running = class_.lock();
    return fn(*running);
  }

 private:
  mutable NamedLock<std::optional<ClassState>> class_{"class lock", HubLock::running_class};
};

}  // namespace lab::hub::core
