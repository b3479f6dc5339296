#include "hub/core/bell.hpp"

#include <functional>
#include <mutex>
#include <optional>
#include <utility>

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace lab::hub::core {

namespace asio = boost::asio;
using boost::system::error_code;

// The bell keeps no Asio I/O object: a ring only hands the waiter's
// completion to its own executor. So ringing is safe at any time, also
// while a runtime that is going away destroys the tasks that hold the bell.
struct Bell::Impl {
  std::mutex mutex;
  bool rung = false;                                 // under `mutex`
  std::move_only_function<void(error_code)> waiter;  // under `mutex`; posts the waiter's completion
  std::uint64_t generation = 0;                      // under `mutex`; tells a cancellation which wait it meant
};

Bell::Bell(const asio::any_io_executor&) : impl_(std::make_shared<Impl>()) {}

void Bell::ring() const {
  std::move_only_function<void(error_code)> waiter;
  {
    std::lock_guard lock(impl_->mutex);
    if (!impl_->waiter) {
      impl_->rung = true;
      return;
    }
    waiter = std::exchange(impl_->waiter, nullptr);
  }
  waiter(error_code{});
}

namespace {

struct InitiateWait {
  std::shared_ptr<Bell::Impl> impl;

  template <class Handler>
  void operator()(Handler handler) const {
    auto executor = asio::get_associated_executor(handler);
    auto slot = asio::get_associated_cancellation_slot(handler);
    auto complete = [executor, handler = std::move(handler)](error_code ec) mutable {
      asio::post(executor, [handler = std::move(handler), ec]() mutable { std::move(handler)(ec); });
    };
    std::unique_lock lock(impl->mutex);
    if (impl->rung) {
      impl->rung = false;
      lock.unlock();
      complete(error_code{});
      return;
    }
    const std::uint64_t generation = ++impl->generation;
    impl->waiter = std::move(complete);
    lock.unlock();
    if (slot.is_connected()) {
      slot.assign([weak = std::weak_ptr<Bell::Impl>(impl), generation](asio::cancellation_type) {
        auto impl = weak.lock();
        if (!impl) return;
        std::move_only_function<void(error_code)> waiter;
        {
          std::lock_guard lock(impl->mutex);
          if (impl->generation != generation || !impl->waiter) return;
          waiter = std::exchange(impl->waiter, nullptr);
        }
        waiter(asio::error::operation_aborted);
      });
    }
  }
};

}  // namespace

asio::awaitable<void> Bell::wait() const {
  auto impl = impl_;
  auto waiting =
      asio::async_initiate<const asio::use_awaitable_t<>, void(error_code)>(InitiateWait{impl}, asio::use_awaitable);
  try {
    co_await std::move(waiting);
  } catch (const boost::system::system_error&) {
    // A cancelled wait ends quietly; what the bell was about stays where the
    // ringer left it.
  }
}

asio::awaitable<bool> cancelled_here() {
  auto state = co_await asio::this_coro::cancellation_state;
  co_return state.cancelled() != asio::cancellation_type::none;
}

}  // namespace lab::hub::core
