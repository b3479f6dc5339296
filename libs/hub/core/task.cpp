/*
 * Rethrows the exception that ended a task, so that its text can be logged under the task's name;
 * a null pointer means a normal end.
 */
#include "hub/core/task.hpp"

#include <stdexcept>

#include "base/log.hpp"

namespace lab::hub::core {
namespace {
const log::Logger kLog{"lab_hub"};
}

void LogTaskFailure::operator()(std::exception_ptr failure) const noexcept {
  if (!failure) return;
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    kLog.error("{} task failed: {}", task, e.what());
  } catch (...) {
    kLog.error("{} task failed: unknown exception", task);
  }
}

}  // namespace lab::hub::core
