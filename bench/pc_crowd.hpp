#pragma once

// A benchmark's PCs: test agents online on one client thread of their own.
// The benchmark runs its steps on that thread with run().

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_future.hpp>

#include <chrono>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "hub/testing/test_agent.hpp"

namespace lab::bench {

class PcCrowd {
 public:
  PcCrowd() = default;
  PcCrowd(const PcCrowd&) = delete;
  PcCrowd& operator=(const PcCrowd&) = delete;
  ~PcCrowd() {
    io_.stop();
    if (runner_.joinable()) runner_.join();
  }

  // Brings every identity online on "/agent", one after the other, trying a
  // dropped PC again as a real one does; false when one was not online
  // within two minutes.
  bool connect(const std::string& address, const std::vector<hub::testing::AgentIdentity>& identities) {
    auto online = boost::asio::co_spawn(io_, connect_all(address, identities), boost::asio::use_future);
    runner_ = std::thread([this] { io_.run(); });
    return online.get();
  }

  // Runs `step` on the PCs' thread and gives its result.
  template <typename T>
  T run(boost::asio::awaitable<T> step) {
    return boost::asio::co_spawn(io_, std::move(step), boost::asio::use_future).get();
  }

  // The online PCs; touch them only from steps given to run().
  std::vector<hub::testing::TestAgent>& agents() { return agents_; }

 private:
  // Every awaited value is named: gcc 12 destroys temporaries inside a
  // co_await expression twice.
  boost::asio::awaitable<bool> connect_all(std::string address, std::vector<hub::testing::AgentIdentity> identities) {
    const auto executor = co_await boost::asio::this_coro::executor;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    std::mt19937 random(1);
    for (const auto& identity : identities) {
      auto joining = hub::testing::join_hub(
          executor, address, identity, [give_up] { return std::chrono::steady_clock::now() < give_up; }, random);
      auto joined = co_await std::move(joining);
      if (!joined.agent) co_return false;
      agents_.push_back(std::move(*joined.agent));
    }
    co_return true;
  }

  boost::asio::io_context io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_ = boost::asio::make_work_guard(io_);
  std::vector<hub::testing::TestAgent> agents_;
  std::thread runner_;
};

}  // namespace lab::bench
