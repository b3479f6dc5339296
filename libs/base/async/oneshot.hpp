#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "base/async/bell.hpp"

namespace lab {

namespace detail {

template <class T>
struct OneShotShared {
  explicit OneShotShared(const boost::asio::any_io_executor& executor) : bell(executor) {}
  std::mutex mutex;
  std::optional<T> value;
  bool sent = false;
  bool sender_gone = false;
  bool receiver_gone = false;
  Bell bell;
};

}  // namespace detail

template <class T>
class OneShotReceiver;

// The sending end of a one-shot channel: one value, sent at most once,
// without waiting. Dropping it without sending tells the receiver that
// nothing will come. May be used from any thread.
template <class T>
class OneShotSender {
 public:
  OneShotSender(OneShotSender&&) noexcept = default;
  OneShotSender& operator=(OneShotSender&& other) noexcept {
    if (this != &other) {
      finish();
      shared_ = std::move(other.shared_);
    }
    return *this;
  }
  ~OneShotSender() { finish(); }

  // Hands the value over. It comes back when the receiver has gone, or when
  // a value was sent already; the caller then drops it.
  std::optional<T> send(T value) {
    if (!shared_) return value;
    {
      std::lock_guard lock(shared_->mutex);
      if (shared_->receiver_gone || shared_->sent) return value;
      shared_->value.emplace(std::move(value));
      shared_->sent = true;
    }
    shared_->bell.ring();
    return std::nullopt;
  }

  // True once the receiving end has been dropped.
  bool receiver_gone() const {
    if (!shared_) return true;
    std::lock_guard lock(shared_->mutex);
    return shared_->receiver_gone;
  }

 private:
  template <class U>
  friend std::pair<OneShotSender<U>, OneShotReceiver<U>> make_one_shot(const boost::asio::any_io_executor& executor);
  explicit OneShotSender(std::shared_ptr<detail::OneShotShared<T>> shared) : shared_(std::move(shared)) {}

  void finish() {
    if (!shared_) return;
    {
      std::lock_guard lock(shared_->mutex);
      shared_->sender_gone = true;
    }
    shared_->bell.ring();
    shared_.reset();
  }

  std::shared_ptr<detail::OneShotShared<T>> shared_;
};

// The receiving end. Its waits run on one task at a time.
template <class T>
class OneShotReceiver {
 public:
  OneShotReceiver(OneShotReceiver&&) noexcept = default;
  OneShotReceiver& operator=(OneShotReceiver&& other) noexcept {
    if (this != &other) {
      finish();
      shared_ = std::move(other.shared_);
    }
    return *this;
  }
  ~OneShotReceiver() { finish(); }

  // True once a value is there to take, or the sender went without sending.
  bool settled() const {
    if (!shared_) return true;
    std::lock_guard lock(shared_->mutex);
    return shared_->sent || shared_->sender_gone;
  }

  // The value when it is there (taken once); none otherwise.
  std::optional<T> try_take() {
    if (!shared_) return std::nullopt;
    std::lock_guard lock(shared_->mutex);
    return std::exchange(shared_->value, std::nullopt);
  }

  // True when the sender went without sending: nothing will ever come.
  bool closed() const {
    if (!shared_) return true;
    std::lock_guard lock(shared_->mutex);
    return shared_->sender_gone && !shared_->sent;
  }

  // Waits until settled(); takes nothing, so a cancelled wait loses nothing.
  boost::asio::awaitable<void> wait() {
    auto shared = shared_;
    while (!settled()) {
      auto rung = shared->bell.wait();
      co_await std::move(rung);
    }
  }

  // Waits for the value; none when the sender went without sending (or the
  // value was taken before). A receive cancelled while it waits leaves the
  // value for a later one.
  boost::asio::awaitable<std::optional<T>> receive() {
    auto waiting = wait();
    co_await std::move(waiting);
    auto asked = cancelled_here();
    const bool cancelled = co_await std::move(asked);
    if (cancelled) co_return std::nullopt;
    auto value = try_take();
    co_return value;
  }

 private:
  template <class U>
  friend std::pair<OneShotSender<U>, OneShotReceiver<U>> make_one_shot(const boost::asio::any_io_executor& executor);
  explicit OneShotReceiver(std::shared_ptr<detail::OneShotShared<T>> shared) : shared_(std::move(shared)) {}

  void finish() {
    if (!shared_) return;
    {
      std::lock_guard lock(shared_->mutex);
      shared_->receiver_gone = true;
      shared_->value.reset();
    }
    shared_.reset();
  }

  std::shared_ptr<detail::OneShotShared<T>> shared_;
};

// A one-shot channel whose sender can tell whether the receiver is still
// there. `executor` runs the receiver's wake-ups.
template <class T>
std::pair<OneShotSender<T>, OneShotReceiver<T>> make_one_shot(const boost::asio::any_io_executor& executor) {
  auto shared = std::make_shared<detail::OneShotShared<T>>(executor);
  return {OneShotSender<T>(shared), OneShotReceiver<T>(shared)};
}

}  // namespace lab
