#pragma once

// The PCs' front door on the agent listener: "/agent", "/pair",
// "/update/{sha256}", "/share/{id}" and "/health". Every refusal is a bare
// status with an empty body.

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "base/async/kept.hpp"
#include "hub/agent_port/downloads.hpp"
#include "hub/agent_port/pairing_session.hpp"
#include "hub/net/door.hpp"
#include "hub/net/listeners.hpp"

namespace lab {
class BlockingPool;
class SessionRegistry;
}  // namespace lab

namespace lab::hub::agent_port {

// The agent listener's policy: no Origin rule, no cap of WebSockets per
// address (the TLS listener caps connections), and 10 s for a connection to
// become a WebSocket after its handshake.
net::ListenerPolicy agent_listener_policy();

// What the door itself uses of the hub.
struct AgentDoorParts {
  // Read to admit a PC on "/agent" (`store`) and for the downloads.
  DownloadParts downloads;
  // How long a write to a PC's WebSocket may take.
  std::chrono::milliseconds write_timeout;
};

// The sessions the door starts on its WebSockets, wired by the program.
struct AgentSessionStarts {
  // A PC's "/agent" session; `device_id` and `fingerprint` are those of the
  // certificate admitted.
  std::function<boost::asio::awaitable<void>(net::WsLink link, std::string device_id, std::string fingerprint,
                                             net::Peer peer)>
      agent;
  // A PC's pairing on "/pair".
  std::function<boost::asio::awaitable<void>(net::WsLink link, net::Peer peer, PairingLimits limits)> pairing;
};

class AgentDoor final : public net::Door {
 public:
  // The store is read on `pool`; the PCs' sessions (started by `starts`),
  // pairings and downloads enter `sessions`, so that a stop ends them.
  // Pairings wait as `pairing` says.
  AgentDoor(Kept<AgentDoorParts> parts, AgentSessionStarts starts, std::shared_ptr<BlockingPool> pool,
            std::shared_ptr<SessionRegistry> sessions, PairingLimits pairing = {});

  // Every route: "/agent" and the downloads with the checks that read the
  // store, "/health", "/pair", 404 and 405.
  boost::asio::awaitable<net::Route> route(net::Request request, net::Peer peer) override;

 private:
  // The routes that need no store, for a request that is not a GET of
  // "/agent", "/share/{id}" or "/update/{sha256}": "/health", "/pair", 404
  // and 405.
  net::Route plain_route(const net::Request& request, const net::Peer& peer) const;

  Kept<AgentDoorParts> parts_;
  AgentSessionStarts starts_;
  std::shared_ptr<BlockingPool> pool_;
  std::shared_ptr<SessionRegistry> sessions_;
  PairingLimits pairing_;
};

}  // namespace lab::hub::agent_port
