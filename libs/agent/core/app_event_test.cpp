/*
 * Fills a queue of the default capacity, has a ninth event refused, then lets a coroutine read
 * until the close, all on one thread driven by poll.
 */
#include "agent/core/app_event.hpp"

#include <gtest/gtest.h>

#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

namespace lab::agent::core {
namespace {

namespace asio = boost::asio;

asio::awaitable<void> drain(AppEventQueue queue, std::vector<AppEvent>* got) {
  for (;;) {
    auto next = co_await queue.receive();
    if (!next) co_return;
    got->push_back(std::move(*next));
  }
}

TEST(AppEventQueue, HoldsEightInArrivalOrder) {
  asio::io_context io;
  AppEventQueue queue(io.get_executor());
  for (std::size_t i = 0; i < kAppEventQueueSize; ++i) {
    EXPECT_TRUE(queue.try_send(FilesSaved{.share_id = std::to_string(i), .error = std::nullopt}));
  }
  EXPECT_FALSE(queue.try_send(LowerHand{}));
  std::vector<AppEvent> got;
  asio::co_spawn(io, drain(queue, &got), asio::detached);
  // Runs what is ready without blocking: drain takes the eight events and suspends in receive, so
  // the next try_send succeeds.
  io.poll();
  EXPECT_TRUE(queue.try_send(RaiseHand{.note = "help"}));
  io.poll();
  queue.close();
  io.poll();
  // The close ended drain, which leaves the context without work; a reader still waiting would
  // keep it from stopping.
  EXPECT_TRUE(io.stopped());
  ASSERT_EQ(got.size(), kAppEventQueueSize + 1);
  EXPECT_EQ(got.front(), AppEvent(FilesSaved{.share_id = "0", .error = std::nullopt}));
  EXPECT_EQ(got.back(), AppEvent(RaiseHand{.note = "help"}));
}

}  // namespace
}  // namespace lab::agent::core
