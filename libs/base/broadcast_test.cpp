/*
 * Checks how a bounded Broadcast hands items to its subscribers: their order, what a slow reader
 * is told, when an item is released, and how waiting, closing and cancelling behave. Tests that
 * need no waiting send first and then read with try_receive(), often through drain(), which turns
 * the results into one comparable string. The others use an io_context the test drives itself, so
 * the order of co_spawn, post, run_one and restart matters.
 */
#include "base/broadcast.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace lab {
namespace {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using Kind = Received<int>::Kind;

// Reads everything that is there now, as text: "1 2 lagged(3) closed".
std::string drain(Subscriber<int>& sub) {
  std::string seen;
  for (;;) {
    auto r = sub.try_receive();
    if (r.kind == Kind::empty) return seen;
    if (!seen.empty()) seen += ' ';
    if (r.kind == Kind::item) seen += std::to_string(*r.item);
    // A lag is a result of its own that carries only a count; the loop goes on to the items still
    // held. With 4 slots and 0 to 5 sent, the text is "lagged(2) 2 3 4 5".
    if (r.kind == Kind::lagged) seen += "lagged(" + std::to_string(r.missed) + ")";
    if (r.kind == Kind::closed) return seen + "closed";
  }
}

// Runs one coroutine on a fresh io_context to its end (the test's budget is
// the work the coroutine itself starts).
template <class T>
T run(asio::io_context& io, asio::awaitable<T> task) {
  std::optional<T> out;
  std::exception_ptr failure;
  // co_spawn counts as work on io until the coroutine ends, so io.run() below does not return
  // while the task is still waiting. After an exception out stays empty, which is why the failure
  // is rethrown before out is read.
  asio::co_spawn(io, std::move(task), [&](std::exception_ptr e, T value) {
    failure = e;
    if (!e) out = std::move(value);
  });
  // An io_context that has run out of work stays stopped; without restart(), a second run() on the
  // same io would return at once.
  io.restart();
  io.run();
  if (failure) std::rethrow_exception(failure);
  return std::move(*out);
}

// ready() against a 1 ms timer, as a relay races its sources: 0 when the
// subscriber won, 1 when the timer did.
asio::awaitable<int> race_ready_against_timer(Subscriber<int>& sub) {
  asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::milliseconds(1));
  // The operator cancels the side that lost and waits for it to finish, so neither wait is still
  // pending when this returns.
  auto winner = co_await (sub.ready() || timer.async_wait(asio::use_awaitable));
  co_return static_cast<int>(winner.index());
}

TEST(Broadcast, SemanticsTable) {
  struct Case {
    const char* name;
    int subscribers;
    int sent;
    bool close_after;
    const char* first_sees;
  };
  const Case cases[] = {
      {.name = "nobody listens", .subscribers = 0, .sent = 3, .close_after = false, .first_sees = ""},
      {.name = "in order", .subscribers = 2, .sent = 4, .close_after = false, .first_sees = "0 1 2 3"},
      {.name = "closed after what is held",
       .subscribers = 1,
       .sent = 2,
       .close_after = true,
       .first_sees = "0 1 closed"},
      {.name = "closed with nothing held", .subscribers = 1, .sent = 0, .close_after = true, .first_sees = "closed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The optional lets reset() destroy the sender while the subscribers live on; 8 slots are
    // enough that no case lags.
    std::optional<Broadcast<int>> b(std::in_place, 8);
    std::vector<Subscriber<int>> subs;
    for (int i = 0; i < c.subscribers; ++i) subs.push_back(b->subscribe());
    // send() reports whether a subscriber was there to get the item: false three times in the
    // first case, true in the others that send.
    for (int i = 0; i < c.sent; ++i) EXPECT_EQ(b->send(i), c.subscribers > 0);
    if (c.close_after) b.reset();
    // Each subscriber is held to the same text, so with two of them both must read 0 1 2 3 in
    // full, not share the items out.
    for (auto& sub : subs) EXPECT_EQ(drain(sub), c.first_sees);
  }
}

TEST(Broadcast, SubscriberSeesOnlyLaterItems) {
  Broadcast<int> b(8);
  auto early = b.subscribe();
  EXPECT_TRUE(b.send(1));
  auto late = b.subscribe();
  EXPECT_TRUE(b.send(2));
  EXPECT_EQ(drain(early), "1 2");
  EXPECT_EQ(drain(late), "2");
}

TEST(Broadcast, LaggedSubscriberGoesOnFromTheOldestHeldItem) {
  Broadcast<int> b(256);
  auto slow = b.subscribe();
  auto fast = b.subscribe();
  for (int i = 0; i < 300; ++i) {
    ASSERT_TRUE(b.send(i));
    ASSERT_EQ(fast.try_receive().kind, Kind::item);
  }
  auto first = slow.try_receive();
  ASSERT_EQ(first.kind, Kind::lagged);
  // 300 sent less 256 held leaves 44 lost, items 0 to 43, so the next one read is 44.
  EXPECT_EQ(first.missed, 44u);
  auto next = slow.try_receive();
  ASSERT_EQ(next.kind, Kind::item);
  EXPECT_EQ(*next.item, 44);
  std::string rest = drain(slow);
  EXPECT_TRUE(rest.starts_with("45 46 ")) << rest;
  EXPECT_TRUE(rest.ends_with(" 298 299")) << rest;
}

TEST(Broadcast, ItemsCarryTheirSequenceNumberAcrossALag) {
  Broadcast<int> b(4);
  auto early = b.subscribe();
  EXPECT_EQ(early.sent_count(), 0u);
  ASSERT_TRUE(b.send(10));
  auto late = b.subscribe();
  // Sequence numbers start at 0 with the first send, so 10 has 0 and 15 has 5. The four slots end
  // up holding 12 to 15, numbers 2 to 5.
  for (int i = 11; i < 16; ++i) ASSERT_TRUE(b.send(i));
  EXPECT_EQ(early.sent_count(), 6u);
  EXPECT_EQ(late.sent_count(), 6u);

  ASSERT_EQ(early.try_receive().kind, Kind::lagged);
  // The late subscriber missed 11: it lagged too.
  ASSERT_EQ(late.try_receive().kind, Kind::lagged);
  std::vector<std::pair<int, std::uint64_t>> early_seen;
  std::vector<std::pair<int, std::uint64_t>> late_seen;
  for (auto r = early.try_receive(); r.kind == Kind::item; r = early.try_receive())
    early_seen.emplace_back(*r.item, r.sequence);
  for (auto r = late.try_receive(); r.kind == Kind::item; r = late.try_receive())
    late_seen.emplace_back(*r.item, r.sequence);
  const std::vector<std::pair<int, std::uint64_t>> held{{12, 2}, {13, 3}, {14, 4}, {15, 5}};
  EXPECT_EQ(early_seen, held);
  EXPECT_EQ(late_seen, held);
}

TEST(Broadcast, ItemsAreStoredOnceAndReleasedWhenEverySubscriberIsDone) {
  Broadcast<std::string> b(4);
  auto a = b.subscribe();
  std::optional<Subscriber<std::string>> c(b.subscribe());
  ASSERT_TRUE(b.send(std::string("x")));
  auto from_a = a.try_receive();
  EXPECT_EQ(b.held_count(), 1u);  // c has not read it
  auto from_c = c->try_receive();
  EXPECT_EQ(from_a.item.get(), from_c.item.get());  // one copy, shared
  // Both have read "x", so the channel lets go of it, though from_a and from_c still keep the
  // string alive.
  EXPECT_EQ(b.held_count(), 0u);

  ASSERT_TRUE(b.send(std::string("y")));
  ASSERT_TRUE(b.send(std::string("z")));
  EXPECT_EQ(*a.try_receive().item, "y");
  EXPECT_EQ(*a.try_receive().item, "z");
  EXPECT_EQ(b.held_count(), 2u);
  c.reset();  // the last one due to read them goes away
  EXPECT_EQ(b.held_count(), 0u);
}

TEST(Broadcast, ReceiveWaitsAndWakesOnSendFromAnotherThread) {
  asio::io_context io;
  Broadcast<int> b(8);
  auto sub = b.subscribe();
  std::thread sender([&] {
    // The pause gives the receive time to start waiting; the result is the same if the send comes
    // first.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    b.send(5);
  });
  auto got = run(io, sub.receive());
  sender.join();
  ASSERT_EQ(got.kind, Kind::item);
  EXPECT_EQ(*got.item, 5);
}

TEST(Broadcast, ReceiveReportsClosedWhenTheSenderGoesWhileWaiting) {
  asio::io_context io;
  std::optional<Broadcast<int>> b(std::in_place, 8);
  auto sub = b->subscribe();
  // Runs inside run(), on the receive's own thread. The sender's end must come back as a closed
  // result, not as an exception.
  asio::post(io, [&] { b.reset(); });
  EXPECT_EQ(run(io, sub.receive()).kind, Kind::closed);
}

TEST(Broadcast, CancelledReceiveLosesNothing) {
  asio::io_context io;
  Broadcast<int> b(8);
  auto sub = b.subscribe();

  // 1. Cancelled while nothing is there.
  asio::cancellation_signal cancel;
  bool aborted = false;
  asio::co_spawn(io, sub.receive(),
                 asio::bind_cancellation_slot(cancel.slot(),
                                              [&](std::exception_ptr e, Received<int>) { aborted = e != nullptr; }));
  io.run_one();  // the receive is now waiting
  asio::post(io, [&] { cancel.emit(asio::cancellation_type::terminal); });
  io.run();
  EXPECT_TRUE(aborted);

  // 2. The item arrives and the cancellation follows in the same turn,
  //    before the woken receive runs: the item stays for the next receive.
  aborted = false;
  asio::co_spawn(io, sub.receive(),
                 asio::bind_cancellation_slot(cancel.slot(),
                                              [&](std::exception_ptr e, Received<int>) { aborted = e != nullptr; }));
  io.restart();
  io.run_one();
  asio::post(io, [&] {
    b.send(7);
    cancel.emit(asio::cancellation_type::terminal);
  });
  io.run();
  EXPECT_TRUE(aborted);
  EXPECT_EQ(drain(sub), "7");

  // 3. ready() loses a race against a timer; the next item still arrives.
  EXPECT_EQ(run(io, race_ready_against_timer(sub)), 1);
  b.send(8);
  // ready() only reports that 8 is there and does not take it, which is why drain() still finds
  // it.
  EXPECT_EQ(run(io, race_ready_against_timer(sub)), 0);
  EXPECT_EQ(drain(sub), "8");
}

}  // namespace
}  // namespace lab
