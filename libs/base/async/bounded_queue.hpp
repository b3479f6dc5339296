#pragma once

// A bounded queue with many senders and one receiver.
//
// A non-waiting send (try_send) hands the item back when the queue is full
// or closed; a waiting send waits for room. The receiver's end closes the
// queue; the last sender's end lets the receiver read the end of the queue.
// The receiver takes items without waiting; it is woken by the bell given
// at the start, which the queue rings on every item and at the end. Any
// thread.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/this_coro.hpp>

#include "base/async/bell.hpp"

namespace lab {

namespace detail {

template <class T>
struct QueueCore {
  QueueCore(Bell receiver, std::size_t capacity) : receiver_bell(std::move(receiver)), capacity(capacity) {}
  std::mutex mutex;
  std::deque<T> items;
  Bell receiver_bell;
  const std::size_t capacity;
  std::size_t senders = 0;
  bool receiver_gone = false;
  std::vector<Bell> waiting_senders;  // rung when room is made or the queue closes
};

}  // namespace detail

// Why a send failed.
enum class QueueError : std::uint8_t { full, closed };

// A sender of a queue; copies are more senders.
template <class T>
class QueueSender {
 public:
  QueueSender() = default;
  explicit QueueSender(std::shared_ptr<detail::QueueCore<T>> core) : core_(std::move(core)) {
    if (!core_) return;
    std::lock_guard lock(core_->mutex);
    ++core_->senders;
  }
  QueueSender(const QueueSender& other) : QueueSender(other.core_) {}
  QueueSender& operator=(const QueueSender& other) {
    if (this != &other) {
      QueueSender copy(other);
      *this = std::move(copy);
    }
    return *this;
  }
  QueueSender(QueueSender&& other) noexcept = default;
  QueueSender& operator=(QueueSender&& other) noexcept {
    if (this != &other) {
      release();
      core_ = std::move(other.core_);
    }
    return *this;
  }
  ~QueueSender() { release(); }

  // Queues at once; the item comes back with the reason when the queue is
  // full or closed.
  std::optional<std::pair<QueueError, T>> try_send(T item) const {
    if (!core_) return std::pair{QueueError::closed, std::move(item)};
    {
      std::lock_guard lock(core_->mutex);
      if (core_->receiver_gone) return std::pair{QueueError::closed, std::move(item)};
      if (core_->items.size() >= core_->capacity) return std::pair{QueueError::full, std::move(item)};
      core_->items.push_back(std::move(item));
    }
    core_->receiver_bell.ring();
    return std::nullopt;
  }

  // Waits for room, then queues; false when the queue is (or becomes) closed.
  boost::asio::awaitable<bool> send(T item) const {
    auto core = core_;
    if (!core) co_return false;
    const Bell bell(co_await boost::asio::this_coro::executor);
    for (;;) {
      {
        std::lock_guard lock(core->mutex);
        if (core->receiver_gone) co_return false;
        if (core->items.size() < core->capacity) {
          core->items.push_back(std::move(item));
          break;
        }
        core->waiting_senders.push_back(bell);
      }
      auto waiting = bell.wait();
      co_await std::move(waiting);
    }
    core->receiver_bell.ring();
    co_return true;
  }

  // True once the receiver is gone.
  bool closed() const {
    if (!core_) return true;
    std::lock_guard lock(core_->mutex);
    return core_->receiver_gone;
  }

  // Completes once the receiver is gone (at once when it is); a wait that
  // is cancelled loses nothing.
  boost::asio::awaitable<void> wait_closed() const {
    auto core = core_;
    if (!core) co_return;
    const Bell bell(co_await boost::asio::this_coro::executor);
    // The waiting senders are rung when room is made as well as at the end,
    // so the bell is put back after each ring until the queue has closed.
    for (;;) {
      {
        std::lock_guard lock(core->mutex);
        if (core->receiver_gone) co_return;
        core->waiting_senders.push_back(bell);
      }
      auto waiting = bell.wait();
      co_await std::move(waiting);
    }
  }

 private:
  void release() {
    if (!core_) return;
    bool last = false;
    {
      std::lock_guard lock(core_->mutex);
      last = --core_->senders == 0;
    }
    if (last) core_->receiver_bell.ring();
    core_.reset();
  }

  std::shared_ptr<detail::QueueCore<T>> core_;
};

// The receiver's end of a queue. Dropping it closes the queue.
template <class T>
class QueueReceiver {
 public:
  explicit QueueReceiver(std::shared_ptr<detail::QueueCore<T>> core) : core_(std::move(core)) {}
  QueueReceiver(QueueReceiver&&) noexcept = default;
  QueueReceiver& operator=(QueueReceiver&&) = delete;
  ~QueueReceiver() {
    if (!core_) return;
    std::vector<Bell> waiting;
    std::deque<T> dropped;
    {
      std::lock_guard lock(core_->mutex);
      core_->receiver_gone = true;
      waiting.swap(core_->waiting_senders);
      dropped.swap(core_->items);
    }
    for (const auto& bell : waiting) bell.ring();
  }

  enum class Kind : std::uint8_t { message, empty, ended };
  struct Taken {
    Kind kind = Kind::empty;
    std::optional<T> message;
  };
  // The next item without waiting; ended once every sender is gone and
  // nothing is left.
  Taken try_receive() {
    std::vector<Bell> waiting;
    Taken taken;
    {
      std::lock_guard lock(core_->mutex);
      if (!core_->items.empty()) {
        taken.kind = Kind::message;
        taken.message.emplace(std::move(core_->items.front()));
        core_->items.pop_front();
        waiting.swap(core_->waiting_senders);
      } else if (core_->senders == 0) {
        taken.kind = Kind::ended;
      }
    }
    for (const auto& bell : waiting) bell.ring();
    return taken;
  }

 private:
  std::shared_ptr<detail::QueueCore<T>> core_;
};

// A new queue of `capacity` items whose receiver is woken by `bell`.
template <class T>
std::pair<QueueSender<T>, QueueReceiver<T>> new_bounded_queue(Bell bell, std::size_t capacity) {
  auto shared = std::make_shared<detail::QueueCore<T>>(std::move(bell), capacity);
  return {QueueSender<T>(shared), QueueReceiver<T>(shared)};
}

}  // namespace lab
