#include "hub/console/console_door.hpp"

#include <chrono>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "base/async/session_registry.hpp"
#include "hub/console/console_endpoint.hpp"
#include "hub/core/config.hpp"
#include "hub/net/ws_link.hpp"

namespace lab::hub::console {
namespace {
constexpr std::uint64_t kConsolesPerAddress = 8;
// Connections of one address that have not become a console yet; more would
// let one address hold the descriptors both listeners share.
constexpr std::uint64_t kConnectingPerAddress = 8;
constexpr std::chrono::seconds kWebSocketDeadline{10};
}  // namespace

net::ListenerPolicy console_listener_policy(const core::HubConfig& config) {
  return net::ListenerPolicy{.name = "console",
                             .allowed_origins = config.allowed_origins,
                             .websockets_per_address = kConsolesPerAddress,
                             .connecting_per_address = kConnectingPerAddress,
                             .websocket_deadline = kWebSocketDeadline};
}

ConsoleDoor::ConsoleDoor(ConsoleSessionStart start, std::shared_ptr<SessionRegistry> sessions,
                         ConsoleDoorOptions options)
    : start_(std::move(start)), sessions_(std::move(sessions)), options_(options) {}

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
  using namespace boost::asio::experimental::awaitable_operators;
  (void)request;
  auto entry = sessions_->enter();
  if (!entry) co_return;  // the hub is stopping
  const auto deadline = login_deadline_for(peer.ip, options_.login_deadline);
  auto session = start_(std::move(link), std::move(peer), deadline);
  auto cancelled = sessions_->cancelled();
  co_await (std::move(session) || std::move(cancelled));
}

}  // namespace lab::hub::console
