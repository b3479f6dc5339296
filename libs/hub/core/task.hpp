#pragma once

#include <exception>
#include <string_view>

namespace lab::hub::core {

// The completion handler of every spawned hub task: logs an exception that
// escaped the task (naming the task) and ends only that task.
struct LogTaskFailure {
  std::string_view task;
  void operator()(std::exception_ptr failure) const noexcept;
};

}  // namespace lab::hub::core
