#include "base/async/blocking.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>

#include "base/error.hpp"

namespace lab {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using Strand = asio::strand<asio::io_context::executor_type>;
// As many threads as the hub's pool has.
constexpr std::size_t kTestThreads = 6;

// An io_context run by one thread, with a strand on it.
class BlockingTest : public ::testing::Test {
 protected:
  void TearDown() override {
    work_.reset();
    runner_.join();
  }

  template <class T>
  T run_on_strand(asio::awaitable<T> task) {
    auto done = asio::co_spawn(strand_, std::move(task), asio::use_future);
    EXPECT_EQ(done.wait_for(5s), std::future_status::ready);
    return done.get();
  }

  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_ = asio::make_work_guard(io_);
  Strand strand_ = asio::make_strand(io_);
  std::thread runner_{[this] { io_.run(); }};
  BlockingPool pool_{kTestThreads};
};

struct Where {
  bool work_on_strand = true;
  bool work_on_runner = true;
  bool resumed_on_strand = false;
  int value = 0;
};

asio::awaitable<Where> hand_over(BlockingPool& pool, Strand strand, std::thread::id runner) {
  Where where;
  auto work = blocking(pool, [&] {
    where.work_on_strand = strand.running_in_this_thread();
    where.work_on_runner = std::this_thread::get_id() == runner;
    return 42;
  });
  where.value = co_await std::move(work);
  where.resumed_on_strand = strand.running_in_this_thread();
  co_return where;
}

TEST_F(BlockingTest, WorkRunsOffTheCallersStrandWhichResumesOnIt) {
  const Where where = run_on_strand(hand_over(pool_, strand_, runner_.get_id()));
  EXPECT_EQ(where.value, 42);
  EXPECT_FALSE(where.work_on_strand);
  EXPECT_FALSE(where.work_on_runner);
  EXPECT_TRUE(where.resumed_on_strand);
}

asio::awaitable<Result<int>> failing(BlockingPool& pool) {
  auto work = blocking(pool, []() -> Result<int> { return fail(Errc::storage, "disk full"); });
  co_return co_await std::move(work);
}

asio::awaitable<std::string> throwing(BlockingPool& pool) {
  auto work = blocking(pool, []() -> int { throw std::runtime_error("broken"); });
  try {
    co_await std::move(work);
  } catch (const std::runtime_error& e) {
    co_return e.what();
  }
  co_return "nothing thrown";
}

asio::awaitable<int> without_value(BlockingPool& pool) {
  int touched = 0;
  auto work = blocking(pool, [&touched] { touched = 7; });
  co_await std::move(work);
  co_return touched;
}

TEST_F(BlockingTest, ErrorsComeBackAsValuesAndExceptionsAreThrownInTheCaller) {
  const Result<int> failed = run_on_strand(failing(pool_));
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().code(), Errc::storage);
  EXPECT_EQ(failed.error().detail(), "disk full");
  EXPECT_EQ(run_on_strand(throwing(pool_)), "broken");
  EXPECT_EQ(run_on_strand(without_value(pool_)), 7);
}

// Waits on the pool while holding it and `held`, as a session does.
asio::awaitable<void> wait_holding(std::shared_ptr<BlockingPool> pool, std::shared_ptr<int> held, bool& resumed) {
  auto work = blocking(*pool, [] {});
  co_await std::move(work);
  resumed = *held == 0;
}

// Work that never started is destroyed by a shut-down, and with it the caller
// waiting on it, even when that caller holds the pool: otherwise the two keep
// each other alive.
TEST(BlockingPoolShutDown, DropsWaitingWorkAndTheCallerThatHoldsThePool) {
  asio::io_context io;
  auto pool = std::make_shared<BlockingPool>(0);  // no thread: the work only waits
  auto held = std::make_shared<int>(0);
  const std::weak_ptr<int> caller = held;
  const std::weak_ptr<BlockingPool> owner = pool;
  bool resumed = false;
  asio::co_spawn(io, wait_holding(pool, std::move(held), resumed), asio::detached);
  io.poll();  // runs the caller up to its hand-over
  ASSERT_FALSE(caller.expired());

  pool->shut_down();
  pool.reset();
  io.poll();  // a dropped coroutine is unwound on its own executor
  EXPECT_TRUE(caller.expired());
  EXPECT_TRUE(owner.expired());
  EXPECT_FALSE(resumed);
}

}  // namespace
}  // namespace lab
