#pragma once

#include <cstddef>
#include <memory>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "base/error.hpp"

namespace lab {

// One stop signal shared by every listener of a program (the hub's). Copies share the
// signal. fire() may be called from any thread and more than once; every
// wait(), started before or after, completes once it has fired.
//
// A wait that ends without a fire (cancelled as the losing side of `||`, or
// dropped with its task) takes itself out of the signal, so a signal that
// lives for weeks keeps nothing of the waits that lost to their sessions.
class StopSignal {
 public:
  explicit StopSignal(const boost::asio::any_io_executor& executor);

  void fire() const;
  bool fired() const noexcept;
  boost::asio::awaitable<void> wait() const;

  // The waits registered now and not yet woken (0 after a fire).
  std::size_t waiting() const;

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

// Runs `task` until it ends or `stop` fires, whichever comes first; on the
// stop the task is cancelled and awaited. Gives the task's result, or
// success when the stop ended it.
boost::asio::awaitable<Result<>> until_stopped(boost::asio::awaitable<Result<>> task, StopSignal stop);

}  // namespace lab
