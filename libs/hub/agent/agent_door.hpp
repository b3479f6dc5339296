#pragma once

// The PCs' front door on the agent listener: "/agent", "/pair",
// "/update/{sha256}", "/share/{id}" and "/health".

#include <boost/asio/awaitable.hpp>

#include "hub/net/door.hpp"
#include "hub/net/listeners.hpp"

namespace lab::hub::agent {

// The agent listener's policy: no Origin rule, no cap of WebSockets per
// address (the TLS listener caps connections), and 10 s for a connection to
// become a WebSocket after its handshake.
net::ListenerPolicy agent_listener_policy();

class AgentDoor final : public net::Door {
 public:
  // "/health" answers; the routes that PCs use for their sessions, pairing
  // and downloads are answered as not available until this hub serves them.
  net::Route route(const net::Request& request, const net::Peer& peer) override;
  boost::asio::awaitable<void> serve(net::WsLink link, net::Request request, net::Peer peer) override;
};

}  // namespace lab::hub::agent
