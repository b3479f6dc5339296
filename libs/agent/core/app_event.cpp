/*
 * Wraps one Asio concurrent channel in a shared Impl, so a copied queue object works on the same
 * channel. A sender either tries at once or suspends until there is room, and the reader suspends
 * until an event or the close. Both coroutines report a channel error as Errc::closed.
 */
#include "agent/core/app_event.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace lab::agent::core {

namespace asio = boost::asio;

struct AppEventQueue::Impl {
  Impl(const asio::any_io_executor& executor, std::size_t capacity) : channel(executor, capacity) {}
  asio::experimental::concurrent_channel<void(boost::system::error_code, AppEvent)> channel;
};

AppEventQueue::AppEventQueue(const asio::any_io_executor& executor, std::size_t capacity)
    : impl_(std::make_shared<Impl>(executor, capacity)) {}

bool AppEventQueue::try_send(AppEvent event) const {
  return impl_->channel.try_send(boost::system::error_code{}, std::move(event));
}

asio::awaitable<Result<>> AppEventQueue::send(AppEvent event) const {
  // The coroutine's own pointer keeps the channel alive while it is suspended, even if this queue
  // object is destroyed meanwhile.
  auto impl = impl_;
  auto sending =
      impl->channel.async_send(boost::system::error_code{}, std::move(event), asio::as_tuple(asio::use_awaitable));
  auto [error] = co_await std::move(sending);
  if (error) co_return fail(Errc::closed, "the app event queue is closed");
  co_return Result<>{};
}

asio::awaitable<Result<AppEvent>> AppEventQueue::receive() const {
  auto impl = impl_;
  // as_tuple delivers the error as a value; with plain use_awaitable a close would throw here.
  auto receiving = impl->channel.async_receive(asio::as_tuple(asio::use_awaitable));
  auto [error, event] = co_await std::move(receiving);
  if (error) co_return fail(Errc::closed, "the app event queue is closed");
  co_return std::move(event);
}

void AppEventQueue::close() const {
  impl_->channel.close();
}

}  // namespace lab::agent::core
