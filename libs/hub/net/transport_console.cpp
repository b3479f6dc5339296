// The console router ("/health" and the "/console" WebSocket), served plain
// on the console address, or on a TLS listener when the hub has a console
// TLS configuration.
#include <chrono>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

#include "base/log.hpp"
#include "hub/console/console_endpoint.hpp"
#include "hub/core/state.hpp"
#include "hub/net/transport.hpp"

namespace lab::hub::net {
namespace {

using detail::PlainConnection;
using detail::TlsConnection;
const log::Logger kLog{"lab_hub"};
using console::console_session;
using console::kConsoleMessageMax;
using console::login_deadline_for;
using console::origin_allowed;
using console::PeerAddr;

// What the console router does differently on a plain and on a TLS
// connection: only a connection of a TLS listener has a Conn, whose
// `websocket` flag a 101 answer sets (so the listener's deadline spares it)
// and whose socket handle goes with the WebSocket.
void mark_websocket(PlainConnection&) {}
void mark_websocket(TlsConnection& connection) {
  connection.guard.conn->websocket = true;
}

std::optional<detail::ConnSocketGuard> take_socket_guard(PlainConnection&) {
  return std::nullopt;
}
std::optional<detail::ConnSocketGuard> take_socket_guard(TlsConnection& connection) {
  return std::move(connection.guard);
}

// "/console": the upgrade check, the Origin check, the per-address cap, then
// the WebSocket and the console session. The connection (and with it, on a
// TLS listener, its place among its address's connections) lives until the
// session ends.
template <class Connection>
asio::awaitable<void> console_upgrade(Connection connection, detail::Request request, std::shared_ptr<HubState> state,
                                      PeerAddr peer) {
  using Stream = decltype(connection.stream);
  if (!detail::valid_websocket_upgrade(request)) {
    // Beast answers a request that is not a valid upgrade with its own
    // standard rejection; the decorator adds "connection: close".
    auto guard = take_socket_guard(connection);
    websocket::stream<Stream> ws(std::move(connection.stream));
    ws.set_option(websocket::stream_base::decorator(detail::CloseUnlessUpgrade{}));
    auto [ec] = co_await ws.async_accept(request, asio::as_tuple(asio::use_awaitable));
    (void)ec;
    if (guard) guard->conn->forget_socket();
    boost::system::error_code ignored;
    beast::get_lowest_layer(ws).socket().close(ignored);
    co_return;
  }
  std::optional<std::string_view> origin;
  if (auto it = request.find(http::field::origin); it != request.end()) origin = it->value();
  if (!origin_allowed(state->config.allowed_origins, origin)) {
    kLog.warn("console connection from unknown origin refused origin={}", *origin);
    auto response = detail::make_response(request, http::status::forbidden);
    co_await detail::send_and_close(connection, std::move(response));
    co_return;
  }
  auto slot = state->console_slots->acquire(peer.ip);
  if (!slot) {
    kLog.warn("too many consoles open from this address; refused peer={}", peer.to_string());
    auto response = detail::make_response(request, http::status::too_many_requests);
    co_await detail::send_and_close(connection, std::move(response));
    co_return;
  }
  const auto deadline = login_deadline_for(peer.ip);
  mark_websocket(connection);
  auto guard = take_socket_guard(connection);
  websocket::stream<Stream> ws(std::move(connection.stream));
  ws.read_message_max(kConsoleMessageMax);
  ws.set_option(websocket::stream_base::decorator(detail::CloseUnlessUpgrade{}));
  auto [ec] = co_await ws.async_accept(request, asio::as_tuple(asio::use_awaitable));
  if (ec) {
    // The client went away; the slot is given back.
    if (guard) guard->conn->forget_socket();
    co_return;
  }
  WsLink link = detail::make_ws_link(std::move(ws), std::move(guard));
  co_await console_session(std::move(link), std::move(state), peer, deadline);
}

// The console router: "/console" and "/health", GET only.
template <class Connection>
asio::awaitable<void> console_request(Connection connection, std::shared_ptr<HubState> state, PeerAddr peer) {
  beast::flat_buffer buffer;
  http::request_parser<http::string_body> parser;
  parser.body_limit(detail::kRequestBodyMax);
  auto [rec, size] = co_await http::async_read(connection.stream, buffer, parser, asio::as_tuple(asio::use_awaitable));
  (void)size;
  if (rec) co_return;
  detail::Request request = parser.release();
  const std::string_view path = detail::request_path(request);
  const bool get = request.method() == http::verb::get;
  if (path == "/console" && get) {
    co_await console_upgrade(std::move(connection), std::move(request), std::move(state), peer);
    co_return;
  }
  // Built apart from the co_await: g++ 12 destroys temporaries of a co_await
  // expression twice.
  detail::Response response;
  if (path == "/console" || (path == "/health" && !get && request.method() != http::verb::head)) {
    response = detail::method_not_allowed(request, path == "/health" ? "GET, HEAD" : "GET");
  } else if (path == "/health") {
    response = detail::make_response(request, http::status::ok, "ok");
  } else {
    response = detail::make_response(request, http::status::not_found);
  }
  co_await detail::send_and_close(connection, std::move(response));
}

asio::awaitable<void> console_connection(tcp::socket socket, std::shared_ptr<HubState> state) {
  boost::system::error_code ec;
  const auto remote = socket.remote_endpoint(ec);
  if (ec) co_return;
  const PeerAddr peer{.ip = detail::to_ip(remote.address()), .port = remote.port()};
  PlainConnection connection{beast::tcp_stream(std::move(socket))};
  co_await console_request(std::move(connection), std::move(state), peer);
}

}  // namespace

namespace detail {

asio::awaitable<void> send_and_close(PlainConnection& connection, Response response) {
  auto& stream = connection.stream;
  auto [ec, size] = co_await http::async_write(stream, response, asio::as_tuple(asio::use_awaitable));
  (void)ec;
  (void)size;
  boost::system::error_code ignored;
  stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
  stream.socket().close(ignored);
}

asio::awaitable<void> console_tls_request(TlsConnection connection, TlsPeer peer, std::shared_ptr<HubState> state) {
  const PeerAddr console_peer{.ip = peer.ip, .port = peer.port};
  co_await console_request(std::move(connection), std::move(state), console_peer);
}

}  // namespace detail

asio::awaitable<Result<>> serve_console(TcpListener listener, std::shared_ptr<HubState> state, StopSignal stop) {
  auto& acceptor = listener.impl().acceptor;
  for (;;) {
    auto accepted = co_await detail::accept_next(acceptor, stop, kLog, "console");
    if (!accepted) break;
    auto socket = std::move(*accepted);
    auto connection_executor = socket.get_executor();
    asio::co_spawn(connection_executor, console_connection(std::move(socket), state),
                   LogTaskFailure{"console connection"});
  }
  co_return Result<>{};
}

}  // namespace lab::hub::net
