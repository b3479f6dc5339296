// A PC's queue and cells: the non-waiting send, the waiting send, the ends
// of both sides, and the newest value of a cell.
#include "hub/pcs/agent_link.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

namespace lab::hub::pcs {
namespace {

namespace asio = boost::asio;
namespace hm = protocol::hub_message;

// The reason is what tells one message from another in the checks below.
protocol::HubMessage reject(std::string reason) {
  return hm::Reject{.reason = std::move(reason)};
}

// Leaves its progress in the shared int: 1 once it runs, 2 when the message went in, 3 when the
// send failed. The shared pointer keeps the int alive for as long as the detached coroutine may
// write to it.
asio::awaitable<void> send_waiting(AgentSender sender, protocol::HubMessage message, std::shared_ptr<int> state) {
  *state = 1;
  *state = co_await sender.send(std::move(message)) ? 2 : 3;
}

TEST(AgentQueue, NonWaitingSendFailsWhenFullAndWaitingSendWaitsForRoom) {
  asio::io_context io;
  const core::Bell bell(io.get_executor());
  auto [sender, receiver] = new_agent_queue(bell);
  // Messages "0" to "31" fill the queue to its last place, so the next one must be refused.
  for (int k = 0; k < 32; ++k) ASSERT_FALSE(queue_to_agent(sender, reject(std::to_string(k))).has_value()) << k;

  auto refused = queue_to_agent(sender, reject("33rd"));
  ASSERT_TRUE(refused.has_value());
  EXPECT_EQ(refused->first, QueueError::full);
  EXPECT_EQ(refused->second, reject("33rd"));  // handed back

  auto state = std::make_shared<int>(0);
  // Nothing of the coroutine runs until the context does, so state is still 0 here.
  asio::co_spawn(io, send_waiting(sender, reject("waited"), state), asio::detached);
  io.run_for(std::chrono::milliseconds(20));
  EXPECT_EQ(*state, 1);  // still waiting

  auto first = receiver.try_receive();
  ASSERT_EQ(first.kind, AgentReceiver::Kind::message);
  EXPECT_EQ(*first.message, reject("0"));
  // run_for leaves the context stopped if it ran out of work, and a stopped context returns at
  // once from the next run.
  io.restart();
  io.run_for(std::chrono::milliseconds(20));
  EXPECT_EQ(*state, 2);
  // Takes the other 31 of the first 32, which shows that the waiting message went in behind them.
  for (int k = 1; k < 32; ++k) ASSERT_EQ(receiver.try_receive().kind, AgentReceiver::Kind::message);
  EXPECT_EQ(*receiver.try_receive().message, reject("waited"));
  EXPECT_EQ(receiver.try_receive().kind, AgentReceiver::Kind::empty);
}

TEST(AgentQueue, EachEndSeesTheOtherGo) {
  asio::io_context io;
  const core::Bell bell(io.get_executor());
  {
    // Moving an end into `gone` destroys it at the inner brace, while the other end lives on.
    auto [sender, receiver] = new_agent_queue(bell);
    ASSERT_FALSE(queue_to_agent(sender, reject("last words")).has_value());
    { auto gone = std::move(sender); }
    EXPECT_EQ(*receiver.try_receive().message, reject("last words"));  // what was queued is still read
    EXPECT_EQ(receiver.try_receive().kind, AgentReceiver::Kind::ended);
  }
  {
    auto [sender, receiver] = new_agent_queue(bell);
    { auto gone = std::move(receiver); }
    auto refused = queue_to_agent(sender, reject("too late"));
    ASSERT_TRUE(refused.has_value());
    EXPECT_EQ(refused->first, QueueError::closed);
    auto state = std::make_shared<int>(0);
    asio::co_spawn(io, send_waiting(sender, reject("too late"), state), asio::detached);
    // With nobody left to make room, the waiting send has to come back with false instead of
    // waiting on.
    io.run_for(std::chrono::milliseconds(20));
    EXPECT_EQ(*state, 3);
  }
}

TEST(AgentCell, GivesTheNewestValueOnceAndClosesWithItsSender) {
  asio::io_context io;
  const core::Bell bell(io.get_executor());
  auto cell = new_cell<WatchValue>(bell, std::nullopt);
  // A reference into the pair, because cell.first is moved away by itself at the end.
  WatchReceiver& receiver = cell.second;
  EXPECT_TRUE(receiver.changed());  // the start counts as a change
  EXPECT_EQ(receiver.take(), std::nullopt);
  EXPECT_FALSE(receiver.changed());

  const core::WatchRequest first{.thumbnails = {.every_ms = 1000, .width = 480}};
  const core::WatchRequest second{.thumbnails = {.every_ms = 100, .width = 1280}, .live = true};
  // Two sets with no take between them: the second replaces the first.
  cell.first.set(first);
  cell.first.set(second);
  EXPECT_TRUE(receiver.changed());
  EXPECT_EQ(receiver.take(), second);  // the versions between are lost
  EXPECT_FALSE(receiver.closed());
  { auto gone = std::move(cell.first); }
  EXPECT_TRUE(receiver.closed());
}

}  // namespace
}  // namespace lab::hub::pcs
