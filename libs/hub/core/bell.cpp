#include "hub/core/bell.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace lab::hub::core {

namespace asio = boost::asio;

struct Bell::Impl {
  explicit Impl(const asio::any_io_executor& executor) : rings(executor, 1) {}
  asio::experimental::concurrent_channel<void(boost::system::error_code)> rings;
};

Bell::Bell(const asio::any_io_executor& executor) : impl_(std::make_shared<Impl>(executor)) {}

void Bell::ring() const {
  // A full channel already holds a ring for the next wait.
  (void)impl_->rings.try_send(boost::system::error_code{});
}

asio::awaitable<void> Bell::wait() const {
  auto impl = impl_;
  auto [ec] = co_await impl->rings.async_receive(asio::as_tuple(asio::use_awaitable));
  (void)ec;
}

asio::awaitable<bool> cancelled_here() {
  auto state = co_await asio::this_coro::cancellation_state;
  co_return state.cancelled() != asio::cancellation_type::none;
}

}  // namespace lab::hub::core
