#include "hub/accounts/pin_check_limit.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

namespace lab::hub::accounts {
namespace {

namespace asio = boost::asio;

TEST(PinCheckLimit, FourPermitsThenWaitersInOrderAndACancelledWaiterTakesNone) {
  asio::io_context io;
  PinCheckLimit limit;
  std::vector<std::optional<PinCheckLimit::Permit>> permits(7);
  std::vector<bool> failed(7, false);
  std::vector<asio::cancellation_signal> cancel(7);
  for (std::size_t i = 0; i < permits.size(); ++i) {
    asio::co_spawn(io, limit.acquire(),
                   asio::bind_cancellation_slot(cancel[i].slot(), [&, i](std::exception_ptr e, auto permit) {
                     if (e) {
                       failed[i] = true;
                     } else {
                       permits[i].emplace(std::move(permit));
                     }
                   }));
  }
  io.poll();
  auto granted = [&] {
    std::vector<std::size_t> out;
    for (std::size_t i = 0; i < permits.size(); ++i) {
      if (permits[i]) out.push_back(i);
    }
    return out;
  };
  EXPECT_EQ(granted(), (std::vector<std::size_t>{0, 1, 2, 3}));
  EXPECT_EQ(limit.held(), 4u);
  EXPECT_EQ(limit.waiting(), 3u);

  cancel[4].emit(asio::cancellation_type::terminal);  // the oldest waiter gives up
  io.restart();
  io.poll();
  EXPECT_TRUE(failed[4]);
  EXPECT_EQ(limit.waiting(), 2u);

  permits[1].reset();  // one check ends: the next waiter in line gets its permit
  io.restart();
  io.poll();
  EXPECT_EQ(granted(), (std::vector<std::size_t>{0, 2, 3, 5}));
  EXPECT_EQ(limit.held(), 4u);

  permits[0].reset();
  permits[2].reset();
  io.restart();
  io.poll();
  EXPECT_EQ(granted(), (std::vector<std::size_t>{3, 5, 6}));
  EXPECT_EQ(limit.held(), 3u);
  EXPECT_EQ(limit.waiting(), 0u);
}

}  // namespace
}  // namespace lab::hub::accounts
