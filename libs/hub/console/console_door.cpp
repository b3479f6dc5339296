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

// The console session, until the console leaves or the sessions are
// cancelled.
boost::asio::awaitable<void> serve_console(ConsoleSessionStart start, std::shared_ptr<SessionRegistry> sessions,
                                           net::Peer peer, std::optional<std::chrono::milliseconds> login_deadline,
                                           net::WsLink link) {
  using namespace boost::asio::experimental::awaitable_operators;
  auto entry = sessions->enter();
  if (!entry) co_return;  // the hub is stopping
  auto session = start(std::move(link), std::move(peer), login_deadline);
  auto cancelled = sessions->cancelled();
  co_await (std::move(session) || std::move(cancelled));
}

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

boost::asio::awaitable<net::Route> ConsoleDoor::route(net::Request request, net::Peer peer) {
  const bool get = request.method == "GET";
  if (request.path == "/console") {
    if (!get) co_return net::Answer{.status = 405, .allow = "GET"};
    const auto deadline = login_deadline_for(peer.ip, options_.login_deadline);
    co_return net::Accept{.message_max = kConsoleMessageMax,
                          .serve = [start = start_, sessions = sessions_, peer, deadline](net::WsLink link) {
                            return serve_console(start, sessions, peer, deadline, std::move(link));
                          }};
  }
  if (request.path == "/health") {
    if (!get && request.method != "HEAD") co_return net::Answer{.status = 405, .allow = "GET, HEAD"};
    co_return net::Answer{.status = 200, .body = "ok"};
  }
  co_return net::Answer{.status = 404};
}

}  // namespace lab::hub::console
