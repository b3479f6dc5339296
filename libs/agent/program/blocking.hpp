#pragma once

// The agent's small pool for blocking work (the disk, system tools), and
// the hand-over from a coroutine:
//
//   auto cleaning = program::blocking(pool, [&pc] { pc.clean_up_lesson_leftovers(); });
//   co_await std::move(cleaning);  // back on the caller's executor
//
// (the task is made apart from the co_await: g++ 12 destroys temporaries of
// a co_await expression twice).

#include <exception>
#include <functional>
#include <optional>
#include <type_traits>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/thread_pool.hpp>

namespace lab::agent::program {

inline constexpr std::size_t kBlockingThreads = 2;

namespace detail {
// Runs `work` on the pool, then resumes the caller on its own executor.
// `work` must not throw.
boost::asio::awaitable<void> run_blocking(boost::asio::thread_pool& pool, std::function<void()> work);
}  // namespace detail

// Runs `fn()` on the pool and gives its value to the calling coroutine. An
// exception thrown by `fn` is thrown again in the caller. What `fn` refers
// to must outlive the call.
template <class Fn>
boost::asio::awaitable<std::invoke_result_t<Fn&>> blocking(boost::asio::thread_pool& pool, Fn fn) {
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

}  // namespace lab::agent::program
