#include "base/broadcast.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

namespace lab::detail {

namespace asio = boost::asio;

// A channel of one token: a send that finds the subscriber armed leaves a
// token (or finds one there already), so a wake-up that comes between the
// readiness check and the wait is never lost. Extra tokens only cause one
// more check.
struct BroadcastWaker {
  explicit BroadcastWaker(const asio::any_io_executor& executor) : channel(executor, 1) {}
  asio::experimental::concurrent_channel<void(boost::system::error_code)> channel;
};

BroadcastCursor::BroadcastCursor() = default;
BroadcastCursor::~BroadcastCursor() = default;

void BroadcastCore::wake(const CursorList& cursors) noexcept {
  for (const auto& cursor : cursors) {
    // The waker was made before the cursor was armed, under the same mutex
    // the sender took to find it, and lives as long as the cursor.
    if (cursor->waker) cursor->waker->channel.try_send(boost::system::error_code{});
  }
}

CursorList BroadcastCore::take_waiters_locked() noexcept {
  CursorList taken;
  taken.swap(waiters_);
  for (const auto& cursor : taken) cursor->armed = false;
  return taken;
}

void BroadcastCore::disarm_locked(const std::shared_ptr<BroadcastCursor>& cursor) noexcept {
  if (!cursor->armed) return;
  cursor->armed = false;
  std::erase(waiters_, cursor);
}

bool BroadcastCore::ready_or_arm(const std::shared_ptr<BroadcastCursor>& cursor) {
  std::lock_guard lock(mutex_);
  if (cursor->position < next_ || closed_) return true;
  if (!cursor->armed) {
    cursor->armed = true;
    waiters_.push_back(cursor);
  }
  return false;
}

void BroadcastCore::disarm(const std::shared_ptr<BroadcastCursor>& cursor) {
  std::lock_guard lock(mutex_);
  disarm_locked(cursor);
}

asio::awaitable<void> BroadcastCore::wait_ready(std::shared_ptr<BroadcastCore> core,
                                                std::shared_ptr<BroadcastCursor> cursor) {
  if (!cursor->waker) cursor->waker = std::make_unique<BroadcastWaker>(co_await asio::this_coro::executor);
  struct Disarm {
    BroadcastCore& core;
    const std::shared_ptr<BroadcastCursor>& cursor;
    ~Disarm() { core.disarm(cursor); }
  } disarm_at_exit{*core, cursor};

  while (!core->ready_or_arm(cursor)) {
    // Throws operation_aborted when the wait is cancelled.
    co_await cursor->waker->channel.async_receive(asio::use_awaitable);
  }
  // A cancellation that arrived after the wake-up still wins, so that a
  // receive() that lost a race takes nothing from the ring.
  auto cancellation = co_await asio::this_coro::cancellation_state;
  if (cancellation.cancelled() != asio::cancellation_type::none) {
    throw boost::system::system_error(asio::error::operation_aborted);
  }
}

}  // namespace lab::detail
