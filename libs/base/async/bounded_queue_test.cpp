// A bounded queue: the non-waiting send, the waiting send and the ends of
// both sides.
#include "base/async/bounded_queue.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

namespace lab {
namespace {

namespace asio = boost::asio;

constexpr std::size_t kCapacity = 32;

// The state tells how far the send has come: 1 before it is awaited, then 2 for queued or 3 for
// closed; the tests' starting 0 means the coroutine has not run yet.
asio::awaitable<void> send_waiting(QueueSender<std::string> sender, std::string item, std::shared_ptr<int> state) {
  *state = 1;
  *state = co_await sender.send(std::move(item)) ? 2 : 3;
}

TEST(BoundedQueue, NonWaitingSendFailsWhenFullAndWaitingSendWaitsForRoom) {
  asio::io_context io;
  const Bell bell(io.get_executor());
  auto [sender, receiver] = new_bounded_queue<std::string>(bell, kCapacity);
  for (int k = 0; k < 32; ++k) ASSERT_FALSE(sender.try_send(std::to_string(k)).has_value()) << k;

  auto refused = sender.try_send("33rd");
  ASSERT_TRUE(refused.has_value());
  EXPECT_EQ(refused->first, QueueError::full);
  EXPECT_EQ(refused->second, "33rd");  // handed back

  auto state = std::make_shared<int>(0);
  asio::co_spawn(io, send_waiting(sender, "waited", state), asio::detached);
  io.run_for(std::chrono::milliseconds(20));
  EXPECT_EQ(*state, 1);  // still waiting

  using Kind = QueueReceiver<std::string>::Kind;
  // Taking "0" leaves 31 items and rings the waiting sender's bell, but "waited" goes in only once
  // the context runs again.
  auto first = receiver.try_receive();
  ASSERT_EQ(first.kind, Kind::message);
  EXPECT_EQ(*first.message, "0");
  // A context that ran out of work stays stopped, and a further run would return at once without
  // restart().
  io.restart();
  io.run_for(std::chrono::milliseconds(20));
  EXPECT_EQ(*state, 2);
  for (int k = 1; k < 32; ++k) ASSERT_EQ(receiver.try_receive().kind, Kind::message);
  EXPECT_EQ(*receiver.try_receive().message, "waited");
  // The test still holds a sender, so the drained queue is empty and not ended.
  EXPECT_EQ(receiver.try_receive().kind, Kind::empty);
}

TEST(BoundedQueue, EachEndSeesTheOtherGo) {
  asio::io_context io;
  const Bell bell(io.get_executor());
  {
    auto [sender, receiver] = new_bounded_queue<std::string>(bell, kCapacity);
    ASSERT_FALSE(sender.try_send("last words").has_value());
    { auto gone = std::move(sender); }
    EXPECT_EQ(*receiver.try_receive().message, "last words");  // what was queued is still read
    // The count of senders matters only when no item is left, so the end comes after the last
    // item.
    EXPECT_EQ(receiver.try_receive().kind, QueueReceiver<std::string>::Kind::ended);
  }
  {
    auto [sender, receiver] = new_bounded_queue<std::string>(bell, kCapacity);
    { auto gone = std::move(receiver); }
    auto refused = sender.try_send("too late");
    ASSERT_TRUE(refused.has_value());
    EXPECT_EQ(refused->first, QueueError::closed);
    auto state = std::make_shared<int>(0);
    asio::co_spawn(io, send_waiting(sender, "too late", state), asio::detached);
    // The first look under the lock finds the receiver gone, so the send ends with 3 without
    // waiting on a bell.
    io.run_for(std::chrono::milliseconds(20));
    EXPECT_EQ(*state, 3);
  }
}

}  // namespace
}  // namespace lab
