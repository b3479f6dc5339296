#pragma once

// Test support for the accounts and audit tests: a real hub state from
// start_hub (hub.db in a temporary folder, a ManualClock), the blocking pool,
// a subscriber on the console broadcast, and a runner for coroutines.

#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "base/broadcast.hpp"
#include "base/clock.hpp"
#include "base/log.hpp"
#include "base/temp_folder.hpp"
#include "hub/accounts/account_parts.hpp"
#include "hub/accounts/test_pins.hpp"
#include "hub/core/blocking_threads.hpp"
#include "hub/core/startup.hpp"
#include "hub/core/state.hpp"
#include "hub/store/users.hpp"

namespace lab::hub::accounts::testing {

// Collects log lines (level, target, message) while it lives.
class LogLines {
 public:
  struct Line {
    log::Level level;
    std::string target;
    std::string message;
  };
  LogLines() {
    log::set_observer([this](log::Level level, std::string_view target, std::string_view message) {
      std::lock_guard lock(mutex_);
      lines_.push_back(Line{level, std::string(target), std::string(message)});
    });
  }
  ~LogLines() { log::set_observer({}); }
  LogLines(const LogLines&) = delete;
  LogLines& operator=(const LogLines&) = delete;

  // The lines whose message starts with `start`.
  std::vector<Line> starting(std::string_view start) const {
    std::lock_guard lock(mutex_);
    std::vector<Line> found;
    for (const auto& line : lines_) {
      if (line.message.starts_with(start)) found.push_back(line);
    }
    return found;
  }
  // True when any line holds `text` anywhere.
  bool mentions(std::string_view text) const {
    std::lock_guard lock(mutex_);
    for (const auto& line : lines_) {
      if (line.message.find(text) != std::string::npos) return true;
    }
    return false;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Line> lines_;
};

class TestHub {
  // Declared first so that it goes last, after hub.db is closed.
  TempFolder folder_{"lab-accounts"};

 public:
  TestHub() {
    ::setenv("LAB_REPORT_URL", "off", 1);
    auto started = core::start_hub(core::HubConfig{.data_dir = folder_.path()}, clock);
    if (!started) throw std::runtime_error("the test hub did not start: " + started.error().describe());
    state = std::move(*started);
    events.emplace(state->events.subscribe());
  }

  AccountParts parts() { return state->account_parts(pool); }

  // Adds an account with the fixture PIN's hash, straight into the table.
  void add_account(const std::string& name, protocol::Role role) {
    auto inserted = store::insert_user(state->store, name, role, fixture_pin_hash(), clock.wall_ms());
    if (!inserted) throw std::runtime_error("could not add a test account: " + inserted.error().describe());
  }

  // Runs a coroutine on the test's io_context until it is done.
  template <class T>
  T run(boost::asio::awaitable<T> task) {
    std::optional<T> out;
    std::exception_ptr failure;
    boost::asio::co_spawn(io, std::move(task), [&](std::exception_ptr e, T value) {
      failure = e;
      if (!e) out = std::move(value);
    });
    io.restart();
    io.run();
    if (failure) std::rethrow_exception(failure);
    return std::move(*out);
  }
  void run(boost::asio::awaitable<void> task) {
    std::exception_ptr failure;
    boost::asio::co_spawn(io, std::move(task), [&](std::exception_ptr e) { failure = e; });
    io.restart();
    io.run();
    if (failure) std::rethrow_exception(failure);
  }

  // The `users` events sent since the last call, each as its names in order.
  std::vector<std::vector<std::string>> users_events() {
    std::vector<std::vector<std::string>> seen;
    for (;;) {
      auto received = events->try_receive();
      if (received.kind != Received<protocol::ConsoleEvent>::Kind::item) return seen;
      if (const auto* users = std::get_if<protocol::ev::Users>(received.item.get())) {
        std::vector<std::string> names;
        for (const auto& account : users->users) names.push_back(account.name);
        seen.push_back(std::move(names));
      }
    }
  }

  ManualClock clock;
  std::shared_ptr<core::HubState> state;
  BlockingPool pool{core::kBlockingThreads};
  boost::asio::io_context io;
  std::optional<Subscriber<protocol::ConsoleEvent>> events;
};

}  // namespace lab::hub::accounts::testing
