#pragma once

// PCs online in a TestHub for tests: a test agent that said hello and is
// registered, and what the devices table holds for a PC. Header only: it
// reports failures to the running GoogleTest test.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/testing/eventually.hpp"
#include "hub/assembly/hub_state.hpp"
#include "hub/core/devices.hpp"
#include "hub/pcs/device_records.hpp"
#include "hub/testing/hub_fixture.hpp"
#include "hub/testing/test_agent.hpp"

namespace lab::hub::testing {

// A copy of the PC's record in the devices table, without waiting; none when
// the PC has none.
inline std::optional<core::DeviceRecord> record_of(TestHub& hub, const std::string& id) {
  return hub.state().devices.read([&](const core::DeviceTable& devices) -> std::optional<core::DeviceRecord> {
    const auto* record = pcs::find_device(devices, id);
    if (!record) return std::nullopt;
    return *record;
  });
}

// True while the PC is online with a live agent connection.
inline bool is_online(TestHub& hub, const std::string& id) {
  auto record = record_of(hub, id);
  return record && record->link && record->pc_view.presence == protocol::Presence::online;
}

// A test agent of `identity` connected on "/agent", before its hello; null
// (and a test failure) when the connection could not be made.
inline std::unique_ptr<BlockingAgent> connected(TestHub& hub, const AgentIdentity& identity) {
  auto agent = BlockingAgent::connect(hub.agent_address(), "/agent", identity);
  if (!agent) {
    ADD_FAILURE() << agent.error().error.describe();
    return nullptr;
  }
  return std::move(*agent);
}

// A test agent of `identity` on "/agent" that said hello with `features`,
// was welcomed, and is online in the devices table (the welcome goes out
// just before the PC is registered). A step that fails is a test failure;
// null when the connection could not be made.
inline std::unique_ptr<BlockingAgent> online(TestHub& hub, const AgentIdentity& identity,
                                             std::vector<std::string> features = protocol::agent_features()) {
  auto agent = connected(hub, identity);
  if (!agent) return nullptr;
  auto welcome = agent->say_hello(test_hello(identity.device_id, std::move(features)));
  if (!welcome) ADD_FAILURE() << welcome.error().describe();
  if (!lab::testing::eventually([&] { return is_online(hub, identity.device_id); }))
    ADD_FAILURE() << identity.device_id << " not online";
  return agent;
}

}  // namespace lab::hub::testing
