#pragma once

// A PC's live connection: the three inlets of its writer (a queue of 32 hub
// messages, the watch-request cell and the presentation cell) and the
// record kept in the PC's DeviceRecord while it is online.
//
// The queue is a bounded many-sender queue (base/async/bounded_queue.hpp);
// the cells are latest-value cells (base/async/latest_cell.hpp). The cells'
// senders are held only by the link in the PC's record, so dropping the
// record closes them. The queue and both cells ring one bell, the writer's.
// Any thread.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "base/async/bell.hpp"
#include "base/async/bounded_queue.hpp"
#include "base/async/latest_cell.hpp"
#include "hub/core/presenting_state.hpp"
#include "hub/core/watching.hpp"
#include "protocol/hub_message.hpp"

namespace lab::hub::pcs {

inline constexpr std::size_t kAgentQueueCapacity = 32;

// A sender of a PC's queue; copies are more senders.
using AgentSender = QueueSender<protocol::HubMessage>;
// The writer's end of the queue. Dropping it closes the queue.
using AgentReceiver = QueueReceiver<protocol::HubMessage>;

// The non-waiting send of everything that may be dropped when a PC is
// slow or gone: the message back on failure.
inline std::optional<std::pair<QueueError, protocol::HubMessage>> queue_to_agent(const AgentSender& sender,
                                                                                 protocol::HubMessage message) {
  return sender.try_send(std::move(message));
}

using WatchValue = std::optional<core::WatchRequest>;
using WatchSender = CellSender<WatchValue>;
using WatchReceiver = CellReceiver<WatchValue>;
using PresentingSender = CellSender<core::PresentingState>;
using PresentingReceiver = CellReceiver<core::PresentingState>;

// A new queue of 32 messages whose receiver is woken by `bell`.
inline std::pair<AgentSender, AgentReceiver> new_agent_queue(Bell bell, std::size_t capacity = kAgentQueueCapacity) {
  return new_bounded_queue<protocol::HubMessage>(std::move(bell), capacity);
}

// The live connection in a PC's record.
struct AgentLink {
  std::uint64_t link_id = 0;
  std::string peer_addr;
  AgentSender queue;
  WatchSender watch;
  PresentingSender presenting;
  std::set<std::string> features;
  bool files = false;
};

}  // namespace lab::hub::pcs
