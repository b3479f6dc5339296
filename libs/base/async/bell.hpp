#pragma once

#include <memory>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

namespace lab {

// A wake-up call for one waiting task. ring() may be called from any thread
// and never waits; a ring while nobody waits is kept (one at most) for the
// next wait(). A bell carries no data: the waiter looks at what it guards
// after every wake-up, and may be woken once more than needed.
//
// wait() may be cancelled (for example as the losing side of `||`) without
// losing anything, since whatever the ring was about is still where the
// ringer left it. Copies share one bell.
class Bell {
 public:
  explicit Bell(const boost::asio::any_io_executor& executor);

  void ring() const;
  // Completes after a ring (possibly one made before the call).
  boost::asio::awaitable<void> wait() const;

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

// True when the calling coroutine has been asked to stop: a coroutine that
// has just woken and is about to take an item checks this first, so that a
// wait that lost a race (`||`) gives up the item instead of dropping it.
boost::asio::awaitable<bool> cancelled_here();

}  // namespace lab
