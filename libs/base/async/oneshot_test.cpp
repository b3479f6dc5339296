#include "base/async/oneshot.hpp"

#include <gtest/gtest.h>

#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>

namespace lab {
namespace {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

template <class T>
T run(asio::io_context& io, asio::awaitable<T> task) {
  auto future = asio::co_spawn(io, std::move(task), asio::use_future);
  io.restart();
  io.run();
  return future.get();
}

asio::awaitable<std::optional<std::string>> receive_one(OneShotReceiver<std::string>* receiver) {
  co_return co_await receiver->receive();
}

TEST(OneShot, DeliversOneValueOnce) {
  asio::io_context io;
  auto [sender, receiver] = make_one_shot<std::string>(io.get_executor());
  EXPECT_FALSE(receiver.settled());
  EXPECT_EQ(sender.send("cert"), std::nullopt);
  EXPECT_EQ(sender.send("again"), std::optional<std::string>("again"));  // one value only
  EXPECT_EQ(run(io, receive_one(&receiver)), std::optional<std::string>("cert"));
  EXPECT_FALSE(receiver.closed());
}

TEST(OneShot, EachEndSeesTheOtherGo) {
  asio::io_context io;
  {
    auto [sender, receiver] = make_one_shot<std::string>(io.get_executor());
    { auto gone = std::move(sender); }
    EXPECT_TRUE(receiver.closed());
    EXPECT_EQ(run(io, receive_one(&receiver)), std::nullopt);
  }
  {
    auto [sender, receiver] = make_one_shot<std::string>(io.get_executor());
    EXPECT_FALSE(sender.receiver_gone());
    { auto gone = std::move(receiver); }
    EXPECT_TRUE(sender.receiver_gone());
    EXPECT_EQ(sender.send("declined"), std::optional<std::string>("declined"));
  }
}

// The value and another wake-up come together; whichever side wins the
// `||`, the value is never lost.
asio::awaitable<bool> race(OneShotReceiver<std::string>* receiver, Bell other) {
  auto receiving = receiver->receive();
  auto woken = other.wait();
  auto first = co_await (std::move(receiving) || std::move(woken));
  if (first.index() == 0) co_return std::get<0>(first) == std::optional<std::string>("x");
  co_return receiver->try_take() == std::optional<std::string>("x");
}

TEST(OneShot, ACancelledReceiveLosesNothing) {
  asio::io_context io;
  auto strand = asio::make_strand(io);
  for (int i = 0; i < 200; ++i) {
    SCOPED_TRACE(i);
    auto [sender, receiver] = make_one_shot<std::string>(strand);
    Bell other(strand);
    auto future = asio::co_spawn(strand, race(&receiver, other), asio::use_future);
    // Both wake-ups while the race already waits, or before it starts; in
    // either order.
    if (i % 2 == 0) {
      io.restart();
      io.poll();
    }
    if (i % 4 < 2) other.ring();
    ASSERT_EQ(sender.send("x"), std::nullopt);
    if (i % 4 >= 2) other.ring();
    io.restart();
    io.run();
    EXPECT_TRUE(future.get());
  }
}

// A task that waits on a bell it owns is ended by its runtime's shutdown,
// like a task waiting on a timer; later rings reach nobody.
asio::awaitable<void> wait_on_own_bell(Bell bell, std::shared_ptr<int> alive) {
  co_await bell.wait();
  ++*alive;
}

TEST(Bell, ARuntimeThatGoesEndsTheTasksStillWaiting) {
  auto alive = std::make_shared<int>(0);
  std::weak_ptr<int> watch = alive;
  std::optional<Bell> kept;
  {
    asio::io_context io;
    Bell bell(io.get_executor());
    kept = bell;
    asio::co_spawn(io, wait_on_own_bell(bell, std::move(alive)), asio::detached);
    io.poll();
    EXPECT_FALSE(watch.expired());
  }
  EXPECT_TRUE(watch.expired());
  kept->ring();  // its waiter went with the runtime
}

}  // namespace
}  // namespace lab
