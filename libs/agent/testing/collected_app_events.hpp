#pragma once

// The app events a test's agent side sends, gathered from the queue on the
// agent's executor and waited for on the test's thread.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "agent/core/app_event.hpp"

namespace lab::agent::testing {

class CollectedAppEvents {
 public:
  // The events so far, once there are at least `count` or `limit` has passed.
  std::vector<core::AppEvent> wait_for(std::size_t count, std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, limit, [&] { return events_.size() >= count; });
    return events_;
  }

  void add(core::AppEvent event) {
    std::lock_guard lock(mutex_);
    events_.push_back(std::move(event));
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<core::AppEvent> events_;  // under mutex_
};

// Moves every event of `events` into `into` until the queue closes.
inline boost::asio::awaitable<void> collect_app_events(core::AppEventQueue events,
                                                       std::shared_ptr<CollectedAppEvents> into) {
  for (;;) {
    auto receiving = events.receive();
    auto event = co_await std::move(receiving);
    if (!event) co_return;
    into->add(std::move(*event));
  }
}

}  // namespace lab::agent::testing
