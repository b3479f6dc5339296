#pragma once

// The hub's two front doors, wired to the hub's state: each door gets the
// parts it uses itself and the sessions it starts.

#include <memory>

#include "hub/agent_port/agent_door.hpp"
#include "hub/console/console_door.hpp"

namespace lab {
class BlockingPool;
class SessionRegistry;
}  // namespace lab
namespace lab::hub::assembly {
struct HubState;
}  // namespace lab::hub::assembly

namespace lab::hub::embed {

// The console door: console sessions on `state`, blocking on `pool`,
// registered in `sessions`.
std::shared_ptr<console::ConsoleDoor> make_console_door(std::shared_ptr<assembly::HubState> state,
                                                        std::shared_ptr<BlockingPool> pool,
                                                        std::shared_ptr<SessionRegistry> sessions,
                                                        console::ConsoleDoorOptions options = {});

// The agent door: the PCs' sessions, pairings and downloads on `state`,
// blocking on `pool`, registered in `sessions`; pairings wait as `pairing`
// says.
std::shared_ptr<agent_port::AgentDoor> make_agent_door(std::shared_ptr<assembly::HubState> state,
                                                       std::shared_ptr<BlockingPool> pool,
                                                       std::shared_ptr<SessionRegistry> sessions,
                                                       agent_port::PairingLimits pairing = {});

}  // namespace lab::hub::embed
