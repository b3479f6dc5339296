#pragma once

// A pool for blocking work: SQLite, Argon2, file hashing and staging run
// here, never on a network strand. A coroutine hands work over with
//
//   auto counting = blocking(pool, [&store] { return store::count_users(store); });
//   auto count = co_await std::move(counting);  // back on the caller's executor
//
// (the task is made apart from the co_await: g++ 12 destroys temporaries of
// a co_await expression twice).

#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include <boost/asio/awaitable.hpp>

namespace lab {

// A few threads that run blocking work. Thread-safe. Destroying the pool
// waits for the work already handed over.
class BlockingPool {
 public:
  explicit BlockingPool(std::size_t threads);
  ~BlockingPool();
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;

  // Drops what has not started (destroying it, and with it the callers
  // waiting on it) and waits for what runs. A program calls it once its
  // runtime has stopped, so that no work ends into a runtime that is going
  // away.
  void shut_down();

  // Work waiting for a thread; run at most once.
  struct Job {
    virtual ~Job() = default;
    virtual void run() = 0;
  };
  // Queues `job`; used by blocking().
  void hand_over(std::unique_ptr<Job> job);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

namespace detail {
// Runs `work` on the pool, then resumes the caller on its own executor.
// `work` must not throw.
boost::asio::awaitable<void> run_blocking(BlockingPool& pool, std::function<void()> work);
}  // namespace detail

// Runs `fn()` on the pool and gives its value to the calling coroutine, which
// resumes on its own executor (its strand stays its strand). Errors come back
// as the values `fn` returns them; an exception thrown by `fn` is thrown
// again in the caller. `fn` must not take a lock that a coroutine holds, and
// what it refers to must outlive the call.
template <class Fn>
boost::asio::awaitable<std::invoke_result_t<Fn&>> blocking(BlockingPool& pool, Fn fn) {
  using Value = std::invoke_result_t<Fn&>;
  std::exception_ptr failure;
  if constexpr (std::is_void_v<Value>) {
    std::function<void()> work = [&fn, &failure] {
      try {
        fn();
      } catch (...) {
        failure = std::current_exception();
      }
    };
    auto running = detail::run_blocking(pool, std::move(work));
    co_await std::move(running);
    if (failure) std::rethrow_exception(failure);
  } else {
    std::optional<Value> value;
    std::function<void()> work = [&fn, &failure, &value] {
      try {
        value.emplace(fn());
      } catch (...) {
        failure = std::current_exception();
      }
    };
    auto running = detail::run_blocking(pool, std::move(work));
    co_await std::move(running);
    if (failure) std::rethrow_exception(failure);
    co_return std::move(*value);
  }
}

}  // namespace lab
