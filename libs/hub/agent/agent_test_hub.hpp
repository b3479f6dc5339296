#pragma once

// Test support for the agent door's tests: a hub state from start_hub (in
// memory), its agent door served on a TLS listener on 127.0.0.1, the lab CA
// to make test agents with, and the log lines written meanwhile.

#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "base/log.hpp"
#include "hub/agent/agent_door.hpp"
#include "hub/core/blocking.hpp"
#include "hub/core/session_registry.hpp"
#include "hub/core/startup.hpp"
#include "hub/core/state.hpp"
#include "hub/testing/log_lines.hpp"
#include "hub/testing/serving.hpp"
#include "hub/testing/test_agent.hpp"

namespace lab::hub::agent::testing {

using hub::testing::LogLines;

class AgentHub {
 public:
  explicit AgentHub(core::HubConfig config = {}, PairingLimits pairing = {}) {
    ::setenv("LAB_REPORT_URL", "off", 1);
    auto started = core::start_hub(std::move(config));
    if (!started) throw std::runtime_error("the test hub did not start: " + started.error().describe());
    state_ = std::move(*started);
    sessions_ = std::make_shared<core::SessionRegistry>(serving_.io().get_executor());
    auto door = std::make_shared<AgentDoor>(state_, pool_, sessions_, pairing);
    port_ = serving_.serve_tls("127.0.0.1:0", state_->trust.agent_tls.get(), {}, agent_listener_policy(), door);
    lab_ = std::make_unique<hub::testing::TestLab>(hub::testing::TestLab::from_ca(state_->trust.ca));
  }

  // Ends the open sessions and downloads the way a stopping hub does.
  ~AgentHub() {
    sessions_->cancel_all();
    (void)boost::asio::co_spawn(serving_.io(), sessions_->wait_until_empty(std::chrono::seconds(5)),
                                boost::asio::use_future)
        .get();
  }
  AgentHub(const AgentHub&) = delete;
  AgentHub& operator=(const AgentHub&) = delete;

  core::HubState& state() { return *state_; }
  std::shared_ptr<core::HubState> shared_state() { return state_; }
  std::shared_ptr<core::BlockingPool> pool() { return pool_; }
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
  const hub::testing::TestLab& lab() const { return *lab_; }

  // An identity of the lab with a certs row.
  hub::testing::AgentIdentity enrolled(const std::string& device_id, bool revoked = false) {
    auto identity = lab_->identity(device_id);
    if (!identity) throw std::runtime_error(identity.error().describe());
    if (auto added = hub::testing::enrol(state_->store, *identity, 1, revoked); !added) {
      throw std::runtime_error(added.error().describe());
    }
    return std::move(*identity);
  }

 private:
  std::shared_ptr<core::HubState> state_;
  std::shared_ptr<core::BlockingPool> pool_ = std::make_shared<core::BlockingPool>(2);
  std::shared_ptr<core::SessionRegistry> sessions_;
  std::unique_ptr<hub::testing::TestLab> lab_;
  std::uint16_t port_ = 0;
  // Declared last: its runtime stops first.
  hub::testing::Serving serving_;
};

}  // namespace lab::hub::agent::testing
