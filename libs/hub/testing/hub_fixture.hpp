#pragma once

// A hub in this process for tests: its state from start_hub with a given
// configuration and a ManualClock, the console door served on loopback (or
// on [::], so that a console on 127.0.0.1 counts as another computer) and
// the agent door on a TLS listener on 127.0.0.1, on a runtime of its own. The state stays reachable, so a test can
// arrange it and look at it.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/clock.hpp"
#include "hub/agent_port/pairing_session.hpp"
#include "hub/core/config.hpp"
#include "hub/testing/console_client.hpp"
#include "hub/testing/test_agent.hpp"
#include "protocol/console.hpp"

namespace lab {
class BlockingPool;
}  // namespace lab
namespace lab::hub::assembly {
struct HubState;
}  // namespace lab::hub::assembly

namespace lab::hub::testing {

struct TestHubOptions {
  core::HubConfig config;  // no data folder: everything in memory
  // The console listener on [::] instead of 127.0.0.1.
  bool console_on_any_address = false;
  // The login deadline of consoles off the hub's computer, in place of 15 s.
  std::optional<std::chrono::milliseconds> login_deadline;
  // Runtime threads. With one, a task the test runs on the hub (run_on_hub)
  // keeps every console's relay waiting until it is done.
  unsigned threads = 1;
  // How long a pairing on "/pair" waits for the PC and for an admin.
  agent_port::PairingLimits pairing;
};

// The PIN of every account add_account makes.
inline constexpr const char* kTestPin = "2468-fixture";

class TestHub {
 public:
  explicit TestHub(TestHubOptions options = {});
  ~TestHub();
  TestHub(const TestHub&) = delete;
  TestHub& operator=(const TestHub&) = delete;

  assembly::HubState& state();
  std::shared_ptr<assembly::HubState> shared_state();
  BlockingPool& pool();
  ManualClock& clock() { return clock_; }
  std::uint16_t console_port() const { return console_port_; }
  // The agent listener's address, "127.0.0.1:port".
  std::string agent_address() const;
  // The hub's lab CA, to make test agents with.
  const TestLab& lab() const { return *lab_; }

  // An identity of the lab with a certs row, `issued` at that time (ms;
  // none: the clock's now).
  AgentIdentity enrolled(const std::string& device_id, bool revoked = false,
                         std::optional<std::uint64_t> issued = std::nullopt);

  // A console connected to 127.0.0.1, its welcome read.
  std::unique_ptr<ConsoleClient> connect();

  // Runs `fn` on the hub's runtime and waits until it is done.
  void run_on_hub(const std::function<void()>& fn);
  // The hub's runtime, to start a task of the hub on it.
  boost::asio::any_io_executor executor();
  // The sessions (consoles, PCs, pairings, downloads) that have not yet
  // ended, their clean-up included: a test waits for a count instead of
  // sleeping until a session has surely gone.
  std::size_t open_sessions() const;

  // An account in the users table with the PIN kTestPin (its hash is made
  // once per test binary).
  void add_account(const std::string& name, protocol::Role role);

 private:
  struct Runtime;
  // Starts at the real time: the hub's server certificate is made with it,
  // and the test agents' certificates with the real clock.
  ManualClock clock_{SystemClock().wall_ms()};
  std::unique_ptr<Runtime> runtime_;
  std::uint16_t console_port_ = 0;
  std::uint16_t agent_port_ = 0;
  std::unique_ptr<TestLab> lab_;
};

}  // namespace lab::hub::testing
