#pragma once

// A PC that comes back unlocked, with its internet on or without its
// blocked websites gets the remembered lock or rules again. The PC's
// connection task decides when (after a state report); these tasks send
// through the command engine and leave an audit row under the hub's own
// name, "PLOVEN Lab". They only read the remembered tables.

#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "hub/pcs/agent_link.hpp"
#include "hub/pcs/commands.hpp"

namespace lab::hub::pcs {

// The actor of what the hub does on its own.
inline constexpr std::string_view kHubActor = "PLOVEN Lab";

// Sends the PC's remembered lock again ("relock"); nothing when none is
// remembered any more. Logs "locked again: it came back unlocked", or
// WARN "could not lock it again: {}".
boost::asio::awaitable<void> relock_pc(CommandParts parts, std::string device_id, AgentSender queue);

// Sends the PC's remembered rules again where its report differs:
// internet{on: false} when it is remembered off and reported on, then
// block_sites with the remembered list when that is not empty and differs
// from the reported one (order counts). A rule the PC has that the hub
// does not remember stays. Each send is audited ("again_internet_off",
// "again_block_sites"); a failure is logged at warn as "could not set its
// internet rule again: {}".
boost::asio::awaitable<void> reapply_web_rules(CommandParts parts, std::string device_id, bool reported_internet_off,
                                               std::vector<std::string> reported_blocked, AgentSender queue);

}  // namespace lab::hub::pcs
