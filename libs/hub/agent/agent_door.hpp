#pragma once

// The PCs' front door on the agent listener: "/agent", "/pair",
// "/update/{sha256}", "/share/{id}" and "/health". Every refusal is a bare
// status with an empty body.

#include <memory>

#include <boost/asio/awaitable.hpp>

#include "hub/agent/pairing_session.hpp"
#include "hub/net/door.hpp"
#include "hub/net/listeners.hpp"

namespace lab::hub::core {
class BlockingPool;
class SessionRegistry;
struct HubState;
}  // namespace lab::hub::core

namespace lab::hub::agent {

// The agent listener's policy: no Origin rule, no cap of WebSockets per
// address (the TLS listener caps connections), and 10 s for a connection to
// become a WebSocket after its handshake.
net::ListenerPolicy agent_listener_policy();

class AgentDoor final : public net::Door {
 public:
  // The store is read on `pool`; the PCs' sessions, pairings and downloads
  // enter `sessions`, so that a stop ends them. Pairings wait as `pairing`
  // says.
  AgentDoor(std::shared_ptr<core::HubState> state, std::shared_ptr<core::BlockingPool> pool,
            std::shared_ptr<core::SessionRegistry> sessions, PairingLimits pairing = {});

  // The routes that need no store: "/health", "/pair", 404 and 405.
  net::Route route(const net::Request& request, const net::Peer& peer) override;
  // Every route, "/agent" and the downloads with the checks that read the
  // store.
  boost::asio::awaitable<net::Route> route_async(net::Request request, net::Peer peer) override;
  // Not used: every WebSocket of this door is served by its route.
  boost::asio::awaitable<void> serve(net::WsLink link, net::Request request, net::Peer peer) override;

 private:
  std::shared_ptr<core::HubState> state_;
  std::shared_ptr<core::BlockingPool> pool_;
  std::shared_ptr<core::SessionRegistry> sessions_;
  PairingLimits pairing_;
};

}  // namespace lab::hub::agent
