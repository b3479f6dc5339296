#pragma once

// The simulated PCs: test agents on one io_context and one thread. Each PC
// connects to "/agent" with its own certificate, says hello, sends a state
// report every 5 s, answers every command with its ack and a new state, and
// while the hub asks for thumbnails sends one at the rate asked for. When its
// connection ends it connects again after a short random pause, as a real
// PC does.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>

#include "hub/testing/test_agent.hpp"
#include "labsim/ack_count.hpp"

namespace lab::labsim {

struct FleetCounts {
  std::uint64_t connects = 0;          // welcomes received
  std::uint64_t connect_failures = 0;  // connections or hellos that failed
  std::uint64_t rejects = 0;           // "reject" messages
  std::uint64_t commands = 0;          // commands received
  std::uint64_t acks = 0;              // acks written out
  std::uint64_t watches = 0;           // "watch" messages asking for thumbnails
  std::uint64_t thumbnails = 0;        // thumbnails written out
};

class PcFleet {
 public:
  // `address` is the agent listener ("127.0.0.1:7401"); `picture` the JPEG
  // each thumbnail carries.
  PcFleet(std::string address, std::vector<hub::testing::AgentIdentity> identities, std::string picture);
  ~PcFleet();
  PcFleet(const PcFleet&) = delete;
  PcFleet& operator=(const PcFleet&) = delete;

  // Starts every PC, each within `spread` of now.
  void start(std::chrono::milliseconds spread);
  // Ends every connection and waits for the PCs to finish.
  void stop();

  std::size_t size() const { return pcs_.size(); }
  // PCs that have been welcomed and are still connected.
  std::size_t online() const { return online_.load(); }
  // Each connected PC drops its connection with this probability now (and
  // connects again after its pause).
  void churn(double probability, std::mt19937& random);
  FleetCounts counts() const;
  // The acks and drops since the last call (or the start).
  FleetLog take_log();

 private:
  struct Pc {
    explicit Pc(hub::testing::AgentIdentity id) : identity(std::move(id)) {}
    hub::testing::AgentIdentity identity;
    std::atomic<bool> drop{false};
  };

  boost::asio::awaitable<void> run_pc(std::size_t index, std::chrono::milliseconds start_after);
  boost::asio::awaitable<void> session(hub::testing::TestAgent& agent, std::size_t index);

  std::string address_;
  std::string picture_;
  std::vector<std::unique_ptr<Pc>> pcs_;
  boost::asio::io_context io_;
  std::thread thread_;
  std::atomic<bool> stopping_{false};
  std::atomic<std::size_t> running_{0};
  std::atomic<std::size_t> online_{0};
  std::atomic<std::uint64_t> connects_{0};
  std::atomic<std::uint64_t> connect_failures_{0};
  std::atomic<std::uint64_t> rejects_{0};
  std::atomic<std::uint64_t> commands_{0};
  std::atomic<std::uint64_t> acks_{0};
  std::atomic<std::uint64_t> watches_{0};
  std::atomic<std::uint64_t> thumbnails_{0};
  std::mutex window_mutex_;
  FleetLog log_;
};

}  // namespace lab::labsim
