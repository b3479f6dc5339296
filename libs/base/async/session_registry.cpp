/*
 * Keeps a count of open sessions under one mutex and pairs it with two one-way signals. cancel_
 * tells sessions to end, and empty_ reports that the count has reached zero. A stop calls
 * cancel_all() and then awaits wait_until_empty(): before cancelling_ is set, a count of zero
 * fires nothing.
 */
#include "base/async/session_registry.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace lab {

namespace asio = boost::asio;

SessionRegistry::SessionRegistry(const asio::any_io_executor& executor) : cancel_(executor), empty_(executor) {}

// The moved-from entry is left with a null registry_, so its destructor skips leave() and the
// session is counted out just once.
SessionRegistry::Entry::Entry(Entry&& other) noexcept : registry_(std::move(other.registry_)), id_(other.id_) {}

SessionRegistry::Entry::~Entry() {
  if (registry_) registry_->leave();
}

std::optional<SessionRegistry::Entry> SessionRegistry::enter() {
  std::lock_guard lock(mutex_);
  if (cancelling_) return std::nullopt;
  ++open_;
  return Entry(shared_from_this(), next_id_++);
}

void SessionRegistry::leave() {
  std::lock_guard lock(mutex_);
  --open_;
  if (open_ == 0 && cancelling_) empty_.fire();
}

asio::awaitable<void> SessionRegistry::cancelled() const {
  co_await cancel_.wait();
}

void SessionRegistry::cancel_all() {
  {
    std::lock_guard lock(mutex_);
    cancelling_ = true;
    // With no session open, no later leave() would fire empty_.
    if (open_ == 0) empty_.fire();
  }
  cancel_.fire();
}

asio::awaitable<bool> SessionRegistry::wait_until_empty(std::chrono::milliseconds limit) {
  using namespace asio::experimental::awaitable_operators;
  asio::steady_timer timer(co_await asio::this_coro::executor, limit);
  auto emptied = empty_.wait();
  auto timed_out = timer.async_wait(asio::as_tuple(asio::use_awaitable));
  auto first = co_await (std::move(emptied) || std::move(timed_out));
  co_return first.index() == 0;
}

std::size_t SessionRegistry::size() const {
  std::lock_guard lock(mutex_);
  return open_;
}

}  // namespace lab
