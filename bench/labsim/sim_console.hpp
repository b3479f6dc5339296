#pragma once

// A teacher's console in labsim: the console test client signed in, on a
// thread of its own that reads everything the hub sends. It keeps the PCs'
// presence as the console sees it (the login snapshot, then device events),
// times each request to its answer, and times each picture from the PC's
// send to its arrival here.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/error.hpp"
#include "hub/testing/console_client.hpp"
#include "protocol/console.hpp"

namespace lab::labsim {

struct Credentials {
  std::string name;
  std::string pin;
  std::string lab_name;
};

// The answer to one request: the event (none when none came in time) and
// the time from the send to its arrival.
struct Answered {
  std::optional<protocol::ConsoleEvent> event;
  double round_trip_ms = 0;
};

class SimConsole {
 public:
  // Connects to "/console" on 127.0.0.1:`port` and signs in: set-up when the
  // hub has no account yet, else a login.
  [[nodiscard]] static Result<std::unique_ptr<SimConsole>> open(std::uint16_t port, const Credentials& credentials);
  ~SimConsole();
  SimConsole(const SimConsole&) = delete;
  SimConsole& operator=(const SimConsole&) = delete;

  // Sends a request (its request_id is set here) and gives its answer.
  std::future<Answered> request(protocol::ConsoleMessage message, std::chrono::milliseconds limit);
  // Sends a message that has no answer (watch).
  void send(protocol::ConsoleMessage message);

  // PCs online in this console's view.
  std::size_t online() const;
  // Relay times (ms) of the pictures received since the last call.
  std::vector<double> take_relay_ms();
  std::uint64_t pictures() const { return pictures_; }
  // Snapshots received: the hub sends one in place of the events a console
  // missed by falling behind.
  std::uint64_t snapshots() const { return snapshots_; }
  // True once the hub ended the connection.
  bool ended() const { return ended_; }

 private:
  struct Job {
    protocol::ConsoleMessage message;
    std::chrono::milliseconds limit{0};
    std::optional<std::promise<Answered>> answer;  // none for a plain send
  };
  struct Waiting {
    std::promise<Answered> answer;
    std::chrono::steady_clock::time_point sent;
    std::chrono::steady_clock::time_point deadline;
  };

  explicit SimConsole(std::unique_ptr<hub::testing::ConsoleClient> client);
  void run();
  void take(protocol::ConsoleEvent event, std::chrono::steady_clock::time_point at);

  std::unique_ptr<hub::testing::ConsoleClient> client_;
  std::thread thread_;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> ended_{false};
  std::atomic<std::uint64_t> pictures_{0};
  std::atomic<std::uint64_t> snapshots_{0};

  mutable std::mutex mutex_;
  std::deque<Job> jobs_;
  std::map<std::string, bool> online_;  // device id → online
  std::vector<double> relay_ms_;

  // The reader thread's own.
  std::map<std::string, Waiting> waiting_;
};

}  // namespace lab::labsim
