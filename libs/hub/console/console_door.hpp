#pragma once

// The console's front door: what the console listener enforces and the
// routes it serves, "/console" (the WebSocket) and "/health".

#include <memory>

#include <boost/asio/awaitable.hpp>

#include "hub/net/door.hpp"
#include "hub/net/listeners.hpp"

namespace lab::hub::core {
class BlockingPool;
struct HubConfig;
struct HubState;
class SessionRegistry;
}  // namespace lab::hub::core

namespace lab::hub::console {

// The console listener's policy: the hub's allowed origins, at most 8
// consoles per client address, and 10 s for a connection to become a
// WebSocket.
net::ListenerPolicy console_listener_policy(const core::HubConfig& config);

// The console door hands the hub's state on to the console's dispatching;
// what it runs blocks only on `pool`, and every console session is
// registered in `sessions`, whose cancellation ends it.
class ConsoleDoor final : public net::Door {
 public:
  ConsoleDoor(std::shared_ptr<core::HubState> state, std::shared_ptr<core::BlockingPool> pool,
              std::shared_ptr<core::SessionRegistry> sessions);

  // "/console": GET, upgraded to a WebSocket; "/health": GET and HEAD.
  net::Route route(const net::Request& request, const net::Peer& peer) override;
  // The console session, until the console leaves or the sessions are
  // cancelled.
  boost::asio::awaitable<void> serve(net::WsLink link, net::Request request, net::Peer peer) override;

 private:
  std::shared_ptr<core::HubState> state_;
  std::shared_ptr<core::BlockingPool> pool_;
  std::shared_ptr<core::SessionRegistry> sessions_;
};

}  // namespace lab::hub::console
