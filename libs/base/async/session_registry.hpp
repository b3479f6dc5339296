#pragma once

// The sessions open on a program's front doors, so that a stop ends them
// before the program does its last work (the hub's usage flush).

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "base/async/stop_signal.hpp"

namespace lab {

// Thread-safe. Make it with std::make_shared: entries keep it alive.
class SessionRegistry : public std::enable_shared_from_this<SessionRegistry> {
 public:
  explicit SessionRegistry(const boost::asio::any_io_executor& executor);

  // One registered session; it leaves the registry when destroyed.
  class Entry {
   public:
    Entry(Entry&& other) noexcept;
    Entry& operator=(Entry&&) = delete;
    ~Entry();

    std::uint64_t id() const noexcept { return id_; }

   private:
    friend class SessionRegistry;
    Entry(std::shared_ptr<SessionRegistry> registry, std::uint64_t id) : registry_(std::move(registry)), id_(id) {}
    std::shared_ptr<SessionRegistry> registry_;
    std::uint64_t id_;
  };

  // Registers a session with a new id (counting from 1); none once
  // cancel_all() was called, so that a session that arrives during a stop
  // does not start.
  std::optional<Entry> enter();

  // Completes once cancel_all() has been called, also when that was before
  // the wait. A session waits on it together with its own work, as in
  // `session || registry.cancelled()`. A wait that loses to its session
  // leaves nothing behind in the registry.
  boost::asio::awaitable<void> cancelled() const;
  // The waits on cancelled() that have not ended: one per session still
  // running, none left by a session that has ended.
  std::size_t cancel_waits() const { return cancel_.waiting(); }

  // Asks every session to end. Any thread; more than once is harmless.
  void cancel_all();

  // After cancel_all(): waits until every session has left, at most
  // `limit`. True when all have left.
  boost::asio::awaitable<bool> wait_until_empty(std::chrono::milliseconds limit);

  std::size_t size() const;

 private:
  void leave();

  mutable std::mutex mutex_;
  std::size_t open_ = 0;
  std::uint64_t next_id_ = 1;
  bool cancelling_ = false;
  StopSignal cancel_;
  StopSignal empty_;
};

}  // namespace lab
