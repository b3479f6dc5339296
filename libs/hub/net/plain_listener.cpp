// The plain TCP listener: every connection gets the listener's WebSocket
// deadline, then the router.
#include <boost/asio/this_coro.hpp>

#include "hub/net/transport.hpp"

namespace lab::hub::net {
namespace {

const log::Logger kLog{"lab_hub"};

asio::awaitable<void> plain_connection(tcp::socket socket, Peer peer, std::optional<AddressSlot> connecting,
                                       std::shared_ptr<const detail::Listening> listening) {
  auto conn = std::make_shared<detail::Conn>(socket.native_handle());
  // A connection that trickles its request, or sends none, is not kept.
  asio::co_spawn(co_await asio::this_coro::executor,
                 detail::close_unless_websocket(conn, listening->policy.websocket_deadline, kLog, peer.to_string()),
                 LogTaskFailure{detail::kTaskLog, "websocket deadline"});
  detail::PlainConnection connection{beast::tcp_stream(std::move(socket)), detail::ConnSocketGuard(std::move(conn)),
                                     std::move(connecting)};
  co_await detail::serve_request(std::move(connection), std::move(peer), std::move(listening));
}

}  // namespace

asio::awaitable<Result<>> serve_plain(TcpListener listener, ListenerPolicy policy, std::shared_ptr<Door> door) {
  auto listening = std::make_shared<const detail::Listening>(std::move(policy), std::move(door));
  auto& acceptor = listener.impl().acceptor;
  for (;;) {
    auto accepted = co_await detail::accept_next(acceptor, kLog, listening->policy.name);
    if (!accepted) break;
    auto socket = std::move(*accepted);
    boost::system::error_code remote_error;
    const auto remote = socket.remote_endpoint(remote_error);
    if (remote_error) continue;
    Peer peer{.ip = detail::to_ip(remote.address()), .port = remote.port()};
    // One address may not hold the process's descriptors with connections
    // that never become a WebSocket: one over its cap is closed at once.
    std::optional<AddressSlot> connecting;
    if (listening->connecting) {
      connecting = listening->connecting->acquire(peer.ip);
      if (!connecting) {
        kLog.debug("too many {} connections not yet a WebSocket from this address; closed addr={}",
                   listening->policy.name, peer.to_string());
        continue;  // the socket closes here
      }
    }
    auto connection_executor = socket.get_executor();
    asio::co_spawn(connection_executor,
                   plain_connection(std::move(socket), std::move(peer), std::move(connecting), listening),
                   LogTaskFailure{detail::kTaskLog, "plain connection"});
  }
  co_return Result<>{};
}

}  // namespace lab::hub::net
