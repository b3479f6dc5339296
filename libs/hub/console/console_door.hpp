#pragma once

// The console's front door: what the console listener enforces and the
// routes it serves, "/console" (the WebSocket) and "/health".

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include <boost/asio/awaitable.hpp>

#include "hub/console/console_endpoint.hpp"
#include "hub/net/door.hpp"
#include "hub/net/listeners.hpp"

namespace lab {
class SessionRegistry;
}  // namespace lab
namespace lab::hub::core {
struct HubConfig;
}  // namespace lab::hub::core

namespace lab::hub::console {

// The console listener's policy: the hub's allowed origins, at most 8
// consoles per client address, and 10 s for a connection to become a
// WebSocket.
net::ListenerPolicy console_listener_policy(const core::HubConfig& config);

struct ConsoleDoorOptions {
  // How long a console off the hub's computer has to log in.
  std::chrono::milliseconds login_deadline = kLoginDeadline;
};

// Starts a console's session on its WebSocket, with the login deadline of a
// console off the hub's computer (none on the hub's own); wired by the
// program.
using ConsoleSessionStart = std::function<boost::asio::awaitable<void>(
    net::WsLink link, net::Peer peer, std::optional<std::chrono::milliseconds> login_deadline)>;

// The console door starts a console session on each "/console" WebSocket;
// every console session is registered in `sessions`, whose cancellation
// ends it.
class ConsoleDoor final : public net::Door {
 public:
  ConsoleDoor(ConsoleSessionStart start, std::shared_ptr<SessionRegistry> sessions, ConsoleDoorOptions options = {});

  // "/console": GET, upgraded to a WebSocket served by the console session
  // until the console leaves or the sessions are cancelled; "/health": GET
  // and HEAD.
  boost::asio::awaitable<net::Route> route(net::Request request, net::Peer peer) override;

 private:
  ConsoleSessionStart start_;
  std::shared_ptr<SessionRegistry> sessions_;
  ConsoleDoorOptions options_;
};

}  // namespace lab::hub::console
