/*
 * Answers requests on the PCs' listener from the method and path alone. The health path works, the
 * known PC paths get 503, and the rest is refused with 404 or 405. Since route() returns an Answer
 * in every case, serve() has no session to run.
 */
#include "hub/agent/agent_door.hpp"

#include <chrono>
#include <string_view>

#include "base/log.hpp"
#include "hub/net/ws_link.hpp"

namespace lab::hub::agent {
namespace {

const log::Logger kLog{"lab_hub::tls_listener"};
constexpr std::chrono::seconds kWebSocketDeadline{10};

// True when `path` is `prefix` followed by one non-empty segment.
bool one_segment_under(std::string_view path, std::string_view prefix) {
  // With the prefix "/share/", "/share/7" passes, while "/share/" (empty segment) and "/share/7/x"
  // (second slash) do not.
  return path.starts_with(prefix) && path.size() > prefix.size() &&
         path.find('/', prefix.size()) == std::string_view::npos;
}

}  // namespace

net::ListenerPolicy agent_listener_policy() {
  return net::ListenerPolicy{.name = "agent", .websocket_deadline = kWebSocketDeadline};
}

net::Route AgentDoor::route(const net::Request& request, const net::Peer& peer) {
  const std::string_view path = request.path;
  const bool get = request.method == "GET";
  const bool health = path == "/health";
  const bool later_route =
      path == "/agent" || path == "/pair" || one_segment_under(path, "/update/") || one_segment_under(path, "/share/");
  // The path is judged before the method, so POST on "/elsewhere" gets 404 while POST on "/pair"
  // gets 405.
  if (!health && !later_route) return net::Answer{.status = 404};
  if (!get && !(health && request.method == "HEAD"))
    return net::Answer{.status = 405, .allow = health ? "GET, HEAD" : "GET"};
  if (health) return net::Answer{.status = 200, .body = "ok"};
  kLog.debug("request for a route this hub does not serve yet path={} addr={}", path, peer.to_string());
  return net::Answer{.status = 503, .body = "not available yet"};
}

boost::asio::awaitable<void> AgentDoor::serve(net::WsLink link, net::Request request, net::Peer peer) {
  // route() accepts no WebSocket yet.
  (void)link;
  (void)request;
  (void)peer;
  co_return;
}

}  // namespace lab::hub::agent
