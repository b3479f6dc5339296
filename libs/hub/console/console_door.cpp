#include "hub/console/console_door.hpp"

#include <chrono>

#include "hub/console/console_endpoint.hpp"
#include "hub/core/config.hpp"
#include "hub/core/state.hpp"
#include "hub/net/ws_link.hpp"

namespace lab::hub::console {
namespace {
constexpr std::uint64_t kConsolesPerAddress = 8;
constexpr std::chrono::seconds kWebSocketDeadline{10};
}  // namespace

net::ListenerPolicy console_listener_policy(const core::HubConfig& config) {
  return net::ListenerPolicy{.name = "console",
                             .allowed_origins = config.allowed_origins,
                             .websockets_per_address = kConsolesPerAddress,
                             .websocket_deadline = kWebSocketDeadline};
}

ConsoleDoor::ConsoleDoor(std::shared_ptr<core::HubState> state) : state_(std::move(state)) {}

net::Route ConsoleDoor::route(const net::Request& request, const net::Peer&) {
  const bool get = request.method == "GET";
  if (request.path == "/console") {
    if (get) return net::Accept{.message_max = kConsoleMessageMax};
    return net::Answer{.status = 405, .allow = "GET"};
  }
  if (request.path == "/health") {
    if (!get && request.method != "HEAD") return net::Answer{.status = 405, .allow = "GET, HEAD"};
    return net::Answer{.status = 200, .body = "ok"};
  }
  return net::Answer{.status = 404};
}

boost::asio::awaitable<void> ConsoleDoor::serve(net::WsLink link, net::Request request, net::Peer peer) {
  (void)request;
  const auto deadline = login_deadline_for(peer.ip);
  const bool setup = needs_setup(state_->store);
  std::string welcome = welcome_text(state_->lab.name(), setup, state_->trust.lab_fingerprint);
  co_await console_session(std::move(link), std::move(welcome), std::move(peer), deadline);
}

}  // namespace lab::hub::console
