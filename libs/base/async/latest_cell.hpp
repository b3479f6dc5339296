#pragma once

// A latest-value cell: one value and a version. Its one sender replaces the
// value, its receiver sees that it changed and reads the newest; the
// versions between are lost. Dropping the sender closes the cell. Both ring
// the bell given at the start, the receiver's. Any thread.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "base/async/bell.hpp"

namespace lab {

namespace detail {

template <class T>
struct CellCore {
  CellCore(Bell bell_in, T initial) : bell(std::move(bell_in)), value(std::move(initial)) {}
  std::mutex mutex;
  Bell bell;
  T value;
  std::uint64_t version = 0;
  bool sender_gone = false;
};

}  // namespace detail

template <class T>
class CellSender {
 public:
  explicit CellSender(std::shared_ptr<detail::CellCore<T>> core) : core_(std::move(core)) {}
  CellSender(CellSender&&) noexcept = default;
  CellSender& operator=(CellSender&&) = delete;
  CellSender(const CellSender&) = delete;
  ~CellSender() {
    if (!core_) return;
    {
      std::lock_guard lock(core_->mutex);
      core_->sender_gone = true;
    }
    core_->bell.ring();
  }
  // Replaces the value; the receiver sees a change.
  void set(T value) const {
    {
      std::lock_guard lock(core_->mutex);
      core_->value = std::move(value);
      ++core_->version;
    }
    core_->bell.ring();
  }

 private:
  std::shared_ptr<detail::CellCore<T>> core_;
};

template <class T>
class CellReceiver {
 public:
  explicit CellReceiver(std::shared_ptr<detail::CellCore<T>> core) : core_(std::move(core)) {}
  // True when the value changed since last taken (a new receiver sees the
  // start as a change).
  bool changed() const {
    std::lock_guard lock(core_->mutex);
    return !seen_ || core_->version != *seen_;
  }
  bool closed() const {
    std::lock_guard lock(core_->mutex);
    return core_->sender_gone;
  }
  // A copy of the newest value, now seen.
  T take() {
    std::lock_guard lock(core_->mutex);
    seen_ = core_->version;
    return core_->value;
  }

 private:
  std::shared_ptr<detail::CellCore<T>> core_;
  std::optional<std::uint64_t> seen_;
};

template <class T>
std::pair<CellSender<T>, CellReceiver<T>> new_cell(Bell bell, T initial) {
  auto shared = std::make_shared<detail::CellCore<T>>(std::move(bell), std::move(initial));
  return {CellSender<T>(shared), CellReceiver<T>(shared)};
}

}  // namespace lab
