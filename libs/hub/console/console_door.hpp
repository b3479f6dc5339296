#pragma once

// The console's front door: what the console listener enforces and the
// routes it serves, "/console" (the WebSocket) and "/health".

#include <memory>

#include <boost/asio/awaitable.hpp>

#include "hub/net/door.hpp"
#include "hub/net/listeners.hpp"

namespace lab::hub::core {
struct HubConfig;
struct HubState;
}  // namespace lab::hub::core

namespace lab::hub::console {

// The console listener's policy: the hub's allowed origins, at most 8
// consoles per client address, and 10 s for a connection to become a
// WebSocket.
net::ListenerPolicy console_listener_policy(const core::HubConfig& config);

class ConsoleDoor final : public net::Door {
 public:
  explicit ConsoleDoor(std::shared_ptr<core::HubState> state);

  // "/console": GET, upgraded to a WebSocket; "/health": GET and HEAD.
  net::Route route(const net::Request& request, const net::Peer& peer) override;
  // The console session.
  boost::asio::awaitable<void> serve(net::WsLink link, net::Request request, net::Peer peer) override;

 private:
  std::shared_ptr<core::HubState> state_;
};

}  // namespace lab::hub::console
