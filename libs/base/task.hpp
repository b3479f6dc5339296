#pragma once

#include <exception>
#include <string_view>

#include "base/log.hpp"

namespace lab {

// The completion handler of every spawned task: logs an exception that
// escaped the task under `log` (naming the task) and ends only that task.
// `log` must outlive the task.
struct LogTaskFailure {
  const log::Logger& log;
  std::string_view task;

  void operator()(std::exception_ptr failure) const noexcept {
    if (!failure) return;
    try {
      std::rethrow_exception(failure);
    } catch (const std::exception& e) {
      log.error("{} task failed: {}", task, e.what());
    } catch (...) {
      log.error("{} task failed: unknown exception", task);
    }
  }
};

}  // namespace lab
