#include "hub/agent_port/agent_door.hpp"

#include <chrono>
#include <string_view>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "base/async/blocking.hpp"
#include "base/async/session_registry.hpp"
#include "hub/agent_port/pc_certificate_check.hpp"
#include "hub/net/ws_link.hpp"

namespace lab::hub::agent_port {
namespace {

constexpr std::chrono::seconds kWebSocketDeadline{10};
// The largest message (and frame) a PC may send on "/agent".
constexpr std::uint64_t kAgentMessageMax = 4'194'304;
// Messages the writer may have handed to the socket's own outbox; the PC's
// queue of 32 holds the rest.
constexpr std::size_t kAgentOutbox = 4;

// The one non-empty segment of `path` after `prefix`; none when `path` is not
// `prefix` followed by such a segment.
std::optional<std::string_view> one_segment_under(std::string_view path, std::string_view prefix) {
  if (!path.starts_with(prefix) || path.size() == prefix.size()) return std::nullopt;
  const std::string_view segment = path.substr(prefix.size());
  if (segment.find('/') != std::string_view::npos) return std::nullopt;
  return segment;
}

// The PC's connection task, ended with the other sessions when the hub stops.
boost::asio::awaitable<void> serve_agent(AgentSessionStarts starts, std::shared_ptr<SessionRegistry> sessions,
                                         std::string device_id, std::string fingerprint, net::Peer peer,
                                         net::WsLink link) {
  using namespace boost::asio::experimental::awaitable_operators;
  auto entry = sessions->enter();
  if (!entry) co_return;  // the hub is stopping
  auto session = starts.agent(std::move(link), std::move(device_id), std::move(fingerprint), std::move(peer));
  auto cancelled = sessions->cancelled();
  co_await (std::move(session) || std::move(cancelled));
}

// A PC's pairing, ended with the other sessions when the hub stops.
boost::asio::awaitable<void> serve_pairing(AgentSessionStarts starts, std::shared_ptr<SessionRegistry> sessions,
                                           net::Peer peer, PairingLimits limits, net::WsLink link) {
  using namespace boost::asio::experimental::awaitable_operators;
  auto entry = sessions->enter();
  if (!entry) co_return;  // the hub is stopping
  auto session = starts.pairing(std::move(link), std::move(peer), limits);
  auto cancelled = sessions->cancelled();
  co_await (std::move(session) || std::move(cancelled));
}

}  // namespace

net::ListenerPolicy agent_listener_policy() {
  return net::ListenerPolicy{.name = "agent", .websocket_deadline = kWebSocketDeadline};
}

AgentDoor::AgentDoor(Kept<AgentDoorParts> parts, AgentSessionStarts starts, std::shared_ptr<BlockingPool> pool,
                     std::shared_ptr<SessionRegistry> sessions, PairingLimits pairing)
    : parts_(std::move(parts)),
      starts_(std::move(starts)),
      pool_(std::move(pool)),
      sessions_(std::move(sessions)),
      pairing_(pairing) {}

net::Route AgentDoor::plain_route(const net::Request& request, const net::Peer& peer) const {
  const std::string_view path = request.path;
  const bool get = request.method == "GET";
  const bool health = path == "/health";
  const bool pc_route =
      path == "/agent" || path == "/pair" || one_segment_under(path, "/update/") || one_segment_under(path, "/share/");
  if (!health && !pc_route) return net::Answer{.status = 404};
  if (!get && !(health && request.method == "HEAD")) {
    return net::Answer{.status = 405, .allow = health ? "GET, HEAD" : "GET"};
  }
  if (health) return net::Answer{.status = 200, .body = "ok"};
  // Only GET "/pair" is left. A PC pairs without a certificate; whatever it presented is not looked at.
  return net::Accept{.message_max = kPairMessageMax,
                     .serve = [starts = starts_, sessions = sessions_, peer, limits = pairing_](net::WsLink link) {
                       return serve_pairing(starts, sessions, peer, limits, std::move(link));
                     }};
}

boost::asio::awaitable<net::Route> AgentDoor::route(net::Request request, net::Peer peer) {
  if (request.method != "GET") co_return plain_route(request, peer);
  const DownloadServices services{
      .parts = Kept<DownloadParts>{parts_.owner, parts_->downloads}, .pool = pool_, .sessions = sessions_};
  if (auto id = one_segment_under(request.path, "/share/")) {
    co_return co_await share_route(services, request, peer, std::string(*id));
  }
  if (auto sha256 = one_segment_under(request.path, "/update/")) {
    co_return co_await update_route(services, request, peer, std::string(*sha256));
  }
  if (request.path != "/agent") co_return plain_route(request, peer);

  auto device = co_await check_pc_certificate(*pool_, parts_->downloads.store, peer);
  if (!device) co_return net::Answer{.status = 403};
  auto starts = starts_;
  auto sessions = sessions_;
  std::string fingerprint = *peer.cert_fingerprint;
  std::string device_id = std::move(*device);
  co_return net::Accept{.message_max = kAgentMessageMax,
                        .outbox = kAgentOutbox,
                        .write_timeout = parts_->write_timeout,
                        .serve = [starts, sessions, device_id, fingerprint, peer](net::WsLink link) {
                          return serve_agent(starts, sessions, device_id, fingerprint, peer, std::move(link));
                        }};
}

}  // namespace lab::hub::agent_port
