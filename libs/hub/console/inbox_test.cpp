#include "hub/console/inbox.hpp"

#include <gtest/gtest.h>

#include <future>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

namespace lab::hub::console {
namespace {

namespace asio = boost::asio;
namespace pr = protocol;

pr::ConsoleEvent done(int n) {
  return pr::ev::Done{.request_id = "r" + std::to_string(n), .ok = true};
}

std::string request_id(const std::optional<Reply>& reply) {
  return reply ? std::get<pr::ev::Done>(std::get<pr::ConsoleEvent>(*reply)).request_id : "";
}

TEST(ConsoleInbox, ARepliesSenderWaitsForRoomAndAClosedQueueDropsTheReply) {
  asio::io_context io;
  ConsoleInbox inbox(io.get_executor());
  for (int i = 0; i < 64; ++i) {
    auto sent = asio::co_spawn(io, inbox.put_reply(done(i)), asio::use_future);
    io.restart();
    io.run();
    ASSERT_TRUE(sent.get()) << i;
  }
  auto waiting = asio::co_spawn(io, inbox.put_reply(done(64)), asio::use_future);
  io.restart();
  io.poll();
  EXPECT_EQ(waiting.wait_for(std::chrono::seconds(0)), std::future_status::timeout);  // the queue is full

  EXPECT_EQ(request_id(inbox.try_take_reply()), "r0");
  io.restart();
  io.run();
  EXPECT_TRUE(waiting.get());  // room made: the 65th got in, behind the others
  for (int i = 1; i <= 64; ++i) EXPECT_EQ(request_id(inbox.try_take_reply()), "r" + std::to_string(i));
  EXPECT_EQ(inbox.try_take_reply(), std::nullopt);

  for (int i = 0; i < 64; ++i) asio::co_spawn(io, inbox.put_reply(done(i)), asio::detached);
  auto late = asio::co_spawn(io, inbox.put_reply(done(99)), asio::use_future);
  io.restart();
  io.poll();
  inbox.close();
  io.restart();
  io.run();
  EXPECT_FALSE(late.get());
  auto after = asio::co_spawn(io, inbox.put_reply(done(100)), asio::use_future);
  io.restart();
  io.run();
  EXPECT_FALSE(after.get());
}

TEST(ConsoleInbox, PicturesNeverWaitAndAFullQueueDropsThem) {
  asio::io_context io;
  ConsoleInbox inbox(io.get_executor());
  auto picture = std::make_shared<const core::PictureItem>(core::PictureItem{.device_id = "pc-1", .frame = "jpeg"});
  for (std::size_t i = 0; i < kPictureQueueSize; ++i) ASSERT_TRUE(inbox.offer_picture(picture)) << i;
  EXPECT_FALSE(inbox.offer_picture(picture));
  auto taken = inbox.try_take_picture();
  ASSERT_TRUE(taken.has_value());
  EXPECT_EQ(taken->get(), picture.get());  // the same bytes, not a copy
  EXPECT_TRUE(inbox.offer_picture(picture));
}

}  // namespace
}  // namespace lab::hub::console
