#pragma once

// The one writer of an online PC's socket: it turns the PC's queue of hub
// messages, its watch request and its presentation into WebSocket messages.

#include <boost/asio/awaitable.hpp>

#include "base/async/bell.hpp"
#include "hub/net/ws_link.hpp"
#include "hub/pcs/agent_link.hpp"

namespace lab::hub::agent_port {

// The writer's three inlets and the bell they all ring.
struct WriterInlets {
  Bell bell;
  pcs::AgentReceiver queue;
  pcs::WatchReceiver watch;
  pcs::PresentingReceiver presenting;
};

// Waits on the three inlets together, each turn in a random order, until:
// - the queue ends (every sender gone);
// - a write fails, or a reject was written: a close handshake, then the end;
// - the watch inlet closes (the PC's record was replaced or removed): the
//   queue is drained without waiting, and a reject found there is written
//   before the close; without one the writer ends in silence.
// A queued message is written as its JSON text; a watch request only when it
// differs from the one last written (nothing is written as thumbnails null,
// live false, control false); a new presentation mode as present (none
// forgets the slide sent); a slide when its sequence number is new since
// the mode last became none, as its bytes unchanged. Both cells are read
// once as changed at the start. Runs on the link's strand; `link` must
// outlive it.
boost::asio::awaitable<void> agent_writer_task(net::WsLink& link, WriterInlets inlets);

}  // namespace lab::hub::agent_port
