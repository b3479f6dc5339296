#include "hub/core/stop_signal.hpp"

#include <atomic>
#include <chrono>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace lab::hub::core {

namespace asio = boost::asio;

// A timer that never expires by itself; fire() cancels it, which completes
// every wait on it. The strand orders the flag against new waits.
struct StopSignal::Impl {
  explicit Impl(const asio::any_io_executor& executor)
      : strand(asio::make_strand(executor)), timer(strand, std::chrono::steady_clock::time_point::max()) {}
  asio::strand<asio::any_io_executor> strand;
  asio::steady_timer timer;
  std::atomic<bool> fired{false};
};

StopSignal::StopSignal(const asio::any_io_executor& executor) : impl_(std::make_shared<Impl>(executor)) {}

void StopSignal::fire() const {
  asio::post(impl_->strand, [impl = impl_] {
    impl->fired = true;
    impl->timer.cancel();
  });
}

bool StopSignal::fired() const noexcept {
  return impl_->fired.load();
}

namespace {

// Runs on the signal's strand, where the flag and the timer are only touched.
asio::awaitable<void> wait_on_strand(std::shared_ptr<StopSignal::Impl> impl) {
  while (!impl->fired.load()) {
    co_await impl->timer.async_wait(asio::as_tuple(asio::use_awaitable));
    auto state = co_await asio::this_coro::cancellation_state;
    if (state.cancelled() != asio::cancellation_type::none) co_return;
  }
}

}  // namespace

asio::awaitable<void> StopSignal::wait() const {
  co_await asio::co_spawn(impl_->strand, wait_on_strand(impl_), asio::use_awaitable);
}

asio::awaitable<Result<>> until_stopped(asio::awaitable<Result<>> task, StopSignal stop) {
  using namespace asio::experimental::awaitable_operators;
  auto waiting = stop.wait();
  auto ended = co_await (std::move(task) || std::move(waiting));
  if (ended.index() == 1) co_return Result<>{};
  co_return std::move(std::get<0>(ended));
}

}  // namespace lab::hub::core
