#include "hub/core/download_limiter.hpp"

#include <gtest/gtest.h>

#include <list>
#include <optional>
#include <string>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

namespace lab::hub::core {
namespace {

namespace asio = boost::asio;

// One download waiting for, or holding, its slot.
struct Waiting {
  std::optional<Result<DownloadSlot>> slot;
  asio::cancellation_signal cancel;
  bool holds() const { return slot && slot->has_value(); }
};

asio::awaitable<void> wait_for_slot(DownloadTurn turn, Waiting* waiting) {
  waiting->slot.emplace(co_await acquire_download_slot(std::move(turn)));
}

class DownloadLimiterTest : public ::testing::Test {
 protected:
  // Reserves a turn for `device` and starts waiting for its slot.
  Waiting& start(const std::string& device) {
    auto turn = reserve_download_turn(limiter_, device);
    EXPECT_TRUE(turn.has_value());
    Waiting& waiting = downloads_.emplace_back();
    asio::co_spawn(io_, wait_for_slot(std::move(*turn), &waiting),
                   asio::bind_cancellation_slot(waiting.cancel.slot(), asio::detached));
    settle();
    return waiting;
  }
  void settle() {
    io_.restart();
    io_.poll();
  }

  asio::io_context io_;
  DownloadLimiter limiter_;
  std::list<Waiting> downloads_;
};

TEST_F(DownloadLimiterTest, APcHoldsAtMostFourReservationsAndRunsOneDownload) {
  Waiting& first = start("PC-01");
  Waiting& second = start("PC-01");
  start("PC-01");
  start("PC-01");
  EXPECT_TRUE(first.holds());
  EXPECT_FALSE(second.slot.has_value());
  EXPECT_EQ(limiter_.reservations("PC-01"), 4U);
  EXPECT_FALSE(reserve_download_turn(limiter_, "PC-01").has_value());
  EXPECT_TRUE(reserve_download_turn(limiter_, "PC-02").has_value());  // and dropped at once

  first.slot.reset();  // the first download ends
  settle();
  EXPECT_TRUE(second.holds());
  EXPECT_EQ(limiter_.reservations("PC-01"), 3U);
  EXPECT_TRUE(reserve_download_turn(limiter_, "PC-01").has_value());
}

TEST_F(DownloadLimiterTest, EightRunHubWideAndTheNinthWaits) {
  std::vector<Waiting*> running;
  for (int k = 0; k < 8; ++k) running.push_back(&start("PC-" + std::to_string(k)));
  Waiting& ninth = start("PC-8");
  for (auto* waiting : running) EXPECT_TRUE(waiting->holds());
  EXPECT_FALSE(ninth.slot.has_value());
  running[3]->slot.reset();
  settle();
  EXPECT_TRUE(ninth.holds());
}

TEST_F(DownloadLimiterTest, APcWaitingBehindItsOwnDownloadHoldsNoHubWidePermit) {
  for (int k = 0; k < 7; ++k) start("PC-" + std::to_string(k));
  Waiting& own = start("PC-0");  // behind PC-0's running download
  Waiting& eighth = start("PC-7");
  EXPECT_FALSE(own.slot.has_value());
  EXPECT_TRUE(eighth.holds());
}

TEST_F(DownloadLimiterTest, ACancelledWaitGivesEverythingBack) {
  std::vector<Waiting*> running;
  for (int k = 0; k < 8; ++k) running.push_back(&start("PC-" + std::to_string(k)));
  // PC-8 holds its own permit and waits for a hub-wide one.
  Waiting& cancelled = start("PC-8");
  Waiting& next = start("PC-9");
  cancelled.cancel.emit(asio::cancellation_type::all);
  settle();
  ASSERT_TRUE(cancelled.slot.has_value());
  EXPECT_EQ(cancelled.slot->error().code(), Errc::cancelled);
  EXPECT_EQ(limiter_.reservations("PC-8"), 0U);
  // Its place in the line is gone: the next permit goes to PC-9.
  running[0]->slot.reset();
  settle();
  EXPECT_TRUE(next.holds());
  // And PC-8 may start again at once once a permit is free.
  running[1]->slot.reset();
  settle();
  EXPECT_TRUE(start("PC-8").holds());
}

}  // namespace
}  // namespace lab::hub::core
