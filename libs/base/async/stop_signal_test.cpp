/*
 * Checks when a wait joins and leaves a signal's count, with coroutines run on the test's own
 * thread. They make progress only inside run() or run_for(), so the count can be read between runs
 * without a race. The signal is declared outside the coroutines and can still be asked after they
 * are gone.
 */
#include "base/async/stop_signal.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>

namespace lab {
namespace {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using namespace std::chrono_literals;

// Work that ends on its own: a few turns of the runtime.
asio::awaitable<int> short_work() {
  for (int i = 0; i < 3; ++i) co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
  co_return 7;
}

// A session as the doors run one: its work, or the stop, whichever is first.
asio::awaitable<bool> session(StopSignal stop) {
  auto working = short_work();
  auto stopping = stop.wait();
  auto first = co_await (std::move(working) || std::move(stopping));
  co_return first.index() == 0;
}

TEST(StopSignal, AWaitThatLosesToItsWorkLeavesNothingBehind) {
  asio::io_context io;
  StopSignal stop(io.get_executor());
  std::vector<std::future<bool>> ended;
  for (int i = 0; i < 1'000; ++i) ended.push_back(asio::co_spawn(io, session(stop), asio::use_future));
  io.run();
  for (auto& one : ended) EXPECT_TRUE(one.get());
  EXPECT_EQ(stop.waiting(), 0u);
  EXPECT_FALSE(stop.fired());
}

TEST(StopSignal, AWaitDroppedWithItsTaskLeavesNothingBehind) {
  auto io = std::make_unique<asio::io_context>();
  StopSignal stop(io->get_executor());
  for (int i = 0; i < 10; ++i) asio::co_spawn(*io, stop.wait(), asio::detached);
  // Nothing fires the signal, so the run is bounded by time and leaves all ten waits suspended.
  io->run_for(50ms);
  EXPECT_EQ(stop.waiting(), 10u);
  // The runtime goes with the tasks still waiting, and they with it.
  io.reset();
  EXPECT_EQ(stop.waiting(), 0u);
}

TEST(StopSignal, AFireWakesEveryWaitBeforeAndAfterIt) {
  asio::io_context io;
  StopSignal stop(io.get_executor());
  std::vector<std::future<void>> before;
  for (int i = 0; i < 5; ++i) before.push_back(asio::co_spawn(io, stop.wait(), asio::use_future));
  io.run_for(20ms);
  // A context that has stopped runs nothing more until it is restarted, and the woken waits need
  // the second run.
  io.restart();
  EXPECT_EQ(stop.waiting(), 5u);
  stop.fire();
  // fire() empties the list itself: the count falls from 5 to 0 before a woken coroutine has run.
  EXPECT_EQ(stop.waiting(), 0u);
  // This wait finds the flag set and returns without registering.
  auto after = asio::co_spawn(io, stop.wait(), asio::use_future);
  io.run_for(1s);
  for (auto& one : before) EXPECT_EQ(one.wait_for(0s), std::future_status::ready);
  EXPECT_EQ(after.wait_for(0s), std::future_status::ready);
  EXPECT_EQ(stop.waiting(), 0u);
}

}  // namespace
}  // namespace lab
