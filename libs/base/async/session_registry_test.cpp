/*
 * Runs the registry on a second thread while the test body acts from its own. Sessions are
 * coroutines that race a timer against cancelled(), and futures bring their outcome back. Since
 * the two threads interleave freely, a test that needs a spawned session in place first polls
 * size() or cancel_waits() before it cancels.
 */
#include "base/async/session_registry.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_future.hpp>

namespace lab {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// A session that would run for an hour unless the registry cancels it;
// true when the cancellation ended it.
asio::awaitable<bool> long_session(std::shared_ptr<SessionRegistry> registry) {
  using namespace asio::experimental::awaitable_operators;
  auto entry = registry->enter();
  if (!entry) co_return false;
  asio::steady_timer hour(co_await asio::this_coro::executor, std::chrono::hours(1));
  auto working = hour.async_wait(asio::use_awaitable);
  auto cancelled = registry->cancelled();
  auto ended = co_await (std::move(working) || std::move(cancelled));
  // Index 1 is the second operand, the cancellation. `entry` lives until the body ends, so the
  // session stays counted until the race is over.
  co_return ended.index() == 1;
}

class SessionRegistryTest : public ::testing::Test {
 protected:
  // stop() makes run() return even with an hour-long timer pending. The join must come before the
  // members die, because destroying a joinable std::thread ends the program.
  void TearDown() override {
    work_.reset();
    io_.stop();
    runner_.join();
  }

  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_ = asio::make_work_guard(io_);
  std::shared_ptr<SessionRegistry> registry_ = std::make_shared<SessionRegistry>(io_.get_executor());
  // Declared last, so the context and its work guard exist before the thread uses them. Without
  // the guard, run() would return as soon as it found no work.
  std::thread runner_{[this] { io_.run(); }};
};

TEST_F(SessionRegistryTest, CancelAllEndsOpenSessionsAndTurnsNewOnesAway) {
  auto first = asio::co_spawn(io_, long_session(registry_), asio::use_future);
  auto second = asio::co_spawn(io_, long_session(registry_), asio::use_future);
  // A session that entered only after cancel_all() would be turned away and give false, so both
  // must be counted first.
  for (int i = 0; i < 500 && registry_->size() < 2; ++i) std::this_thread::sleep_for(1ms);
  ASSERT_EQ(registry_->size(), 2u);
  EXPECT_EQ(first.wait_for(20ms), std::future_status::timeout);

  registry_->cancel_all();
  auto emptied = asio::co_spawn(io_, registry_->wait_until_empty(5s), asio::use_future);
  ASSERT_EQ(emptied.wait_for(5s), std::future_status::ready);
  EXPECT_TRUE(emptied.get());
  // The count drops when the session's body ends, a moment before its future is set, so get() may
  // still block briefly.
  EXPECT_TRUE(first.get());
  EXPECT_TRUE(second.get());
  EXPECT_EQ(registry_->size(), 0u);

  // A session that arrives during the stop does not start.
  EXPECT_FALSE(registry_->enter().has_value());
  auto late = asio::co_spawn(io_, long_session(registry_), asio::use_future);
  ASSERT_EQ(late.wait_for(5s), std::future_status::ready);
  EXPECT_FALSE(late.get());
}

TEST_F(SessionRegistryTest, WaitingForTheSessionsToLeaveHasALimit) {
  auto entry = registry_->enter();
  ASSERT_TRUE(entry.has_value());
  EXPECT_EQ(entry->id(), 1u);
  EXPECT_EQ(registry_->enter()->id(), 2u);  // left at once
  registry_->cancel_all();
  // An entry that never leaves: the wait gives up.
  auto waited = asio::co_spawn(io_, registry_->wait_until_empty(30ms), asio::use_future);
  ASSERT_EQ(waited.wait_for(5s), std::future_status::ready);
  EXPECT_FALSE(waited.get());
  // Takes the count from 1 to 0 with cancelling_ set, so leave() fires empty_ and the next wait
  // finds it already fired.
  entry.reset();
  auto emptied = asio::co_spawn(io_, registry_->wait_until_empty(5s), asio::use_future);
  ASSERT_EQ(emptied.wait_for(5s), std::future_status::ready);
  EXPECT_TRUE(emptied.get());
}

// The doors run every session as `session || registry.cancelled()`; a
// session that ends first must not leave its wait in the registry for the
// life of the hub.
TEST_F(SessionRegistryTest, SessionsThatEndFirstLeaveNoWaitBehind) {
  auto short_session = [](std::shared_ptr<SessionRegistry> registry) -> asio::awaitable<void> {
    using namespace asio::experimental::awaitable_operators;
    auto entry = registry->enter();
    asio::steady_timer moment(co_await asio::this_coro::executor, 1ms);
    auto working = moment.async_wait(asio::use_awaitable);
    auto cancelled = registry->cancelled();
    co_await (std::move(working) || std::move(cancelled));
  };
  std::vector<std::future<void>> sessions;
  for (int i = 0; i < 500; ++i) sessions.push_back(asio::co_spawn(io_, short_session(registry_), asio::use_future));
  for (auto& one : sessions) ASSERT_EQ(one.wait_for(5s), std::future_status::ready);
  // A coroutine's locals die when its body ends, before its future becomes ready, so every entry
  // has left by now.
  EXPECT_EQ(registry_->size(), 0u);
  EXPECT_EQ(registry_->cancel_waits(), 0u);
  // A session still running holds its one wait.
  auto running = asio::co_spawn(io_, long_session(registry_), asio::use_future);
  // Polls cancel_waits() and not size(), because a session is counted before its wait is
  // registered.
  for (int i = 0; i < 500 && registry_->cancel_waits() < 1; ++i) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(registry_->cancel_waits(), 1u);
  registry_->cancel_all();
  ASSERT_EQ(running.wait_for(5s), std::future_status::ready);
  EXPECT_TRUE(running.get());
}

}  // namespace
}  // namespace lab
