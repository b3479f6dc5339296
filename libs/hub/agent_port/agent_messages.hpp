#pragma once

// What the hub does with each message an online PC sends after its hello
// (certificate requests aside, which its connection task handles).

#include <string>

#include <boost/asio/awaitable.hpp>

#include "base/async/blocking.hpp"
#include "base/clock.hpp"
#include "hub/core/devices.hpp"
#include "hub/core/events.hpp"
#include "hub/core/usage_book.hpp"
#include "hub/pcs/pending_acks.hpp"
#include "hub/shares/share_settling.hpp"
#include "protocol/agent_message.hpp"

namespace lab::hub::agent_port {

// The parts of the hub an online PC's messages touch, borrowed for one
// message: the PC's connection keeps them alive until it is handled.
struct MessageParts {
  core::Devices& devices;
  core::EventBroadcast& events;
  core::UsageBook& usage;
  pcs::PendingAcks& pending;
  shares::ShareEnd share_end;
  const Clock& clock;
};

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
boost::asio::awaitable<void> handle_agent_message(MessageParts parts, BlockingPool& pool, std::string device_id,
                                                  protocol::AgentMessage message);

}  // namespace lab::hub::agent_port
