#include "hub/accounts/pin_check_limit.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <optional>
#include <vector>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

namespace lab::hub::accounts {
namespace {

namespace asio = boost::asio;

std::ptrdiff_t thread_count() {
  return std::distance(std::filesystem::directory_iterator("/proc/self/task"), std::filesystem::directory_iterator());
}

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

// An idle hub should not carry threads it never uses: a limit, and a wait for
// its permit, start none. Run in a fresh process, since another test of this
// program may already have started whatever pool a limit would start.
TEST(PinCheckLimit, StartsNoThreads) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        const auto before = thread_count();
        asio::io_context io;
        PinCheckLimit limit(1);
        std::optional<PinCheckLimit::Permit> first;
        std::optional<PinCheckLimit::Permit> second;
        asio::co_spawn(io, limit.acquire(), [&](std::exception_ptr, auto permit) { first.emplace(std::move(permit)); });
        asio::co_spawn(io, limit.acquire(),
                       [&](std::exception_ptr, auto permit) { second.emplace(std::move(permit)); });
        io.poll();
        const bool second_waited = first && !second;
        first.reset();
        io.restart();
        io.poll();
        std::exit(second_waited && second && thread_count() == before ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace lab::hub::accounts
