#pragma once

// The class running in the lab, if any.

#include <optional>
#include <utility>

#include "base/named_lock.hpp"
#include "hub/core/saved_settings.hpp"

namespace lab::hub::core {

// The running class behind the "class lock". Every member takes the lock and
// gives it back before it returns.
class RunningClass {
 public:
  std::optional<ClassState> current() const { return *class_.lock(); }
  void set(std::optional<ClassState> running) { *class_.lock() = std::move(running); }

 private:
  mutable NamedLock<std::optional<ClassState>> class_{"class lock"};
};

}  // namespace lab::hub::core
