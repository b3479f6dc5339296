#pragma once

// What the hub does with each message an online PC sends after its hello
// (certificate requests aside, which its connection task handles).

#include <string>

#include <boost/asio/awaitable.hpp>

#include "protocol/agent_message.hpp"

namespace lab::hub::core {
class BlockingPool;
struct HubState;
}  // namespace lab::hub::core

namespace lab::hub::agent {

// Applies one message of `device_id`:
// - a second hello: WARN "duplicate hello ignored";
// - a state report: the PC's record takes it (power.at = now + ms_left),
//   online and last_seen now, and the device event goes out for every
//   report; then today's usage notes the PC's user;
// - an ack: handed to the command waiting for it when that command went to
//   this PC (WARN for another PC's command, DEBUG for an unknown one);
// - a hand raised (the first since counts in usage) or lowered;
// - a delivery answer: the PC's target of the share takes it and the share
//   view goes to the consoles through finish_share.
// Never fails; nothing here ends the connection. The report's texts are
// capped first (cap_agent_state, cap_hand_note). Store and file work runs
// on `pool`.
boost::asio::awaitable<void> handle_agent_message(std::shared_ptr<core::HubState> state, core::BlockingPool& pool,
                                                  std::string device_id, protocol::AgentMessage message);

}  // namespace lab::hub::agent
