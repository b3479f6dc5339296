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
#include "base/testing/log_lines.hpp"
#include "hub/accounts/account_parts.hpp"
#include "hub/assembly/hub_state.hpp"
#include "hub/assembly/startup.hpp"
#include "hub/core/blocking_threads.hpp"
#include "hub/store/users.hpp"
#include "hub/testing/test_pins.hpp"

namespace lab::hub::testing {

class AccountsHub {
  // Declared first so that it goes last, after hub.db is closed.
  TempFolder folder_{"lab-accounts"};

 public:
  AccountsHub() {
    ::setenv("LAB_REPORT_URL", "off", 1);
    auto started = assembly::start_hub(core::HubConfig{.data_dir = folder_.path()}, clock);
    if (!started) throw std::runtime_error("the test hub did not start: " + started.error().describe());
    state = std::move(*started);
    events.emplace(state->events.subscribe());
  }

  accounts::AccountParts parts() { return state->account_parts(pool); }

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
  std::shared_ptr<assembly::HubState> state;
  BlockingPool pool{core::kBlockingThreads};
  boost::asio::io_context io;
  std::optional<Subscriber<protocol::ConsoleEvent>> events;
};

}  // namespace lab::hub::testing
