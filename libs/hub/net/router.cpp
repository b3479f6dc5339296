// The request router both listeners share: one request per connection,
// answered as the door says, or upgraded to a WebSocket that the door
// serves.
#include <array>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

#include "hub/net/transport.hpp"

namespace lab::hub::net::detail {
namespace {

const log::Logger kLog{"lab_hub"};

// True for a request the HTTP parser read and refused; false for one that
// ended before it was whole (the client went away) or for a failure of the
// connection itself.
bool refused_by_parser(const boost::system::error_code& ec) {
  if (!ec || ec.category() != http::make_error_code(http::error::bad_method).category()) return false;
  return ec != http::error::end_of_stream && ec != http::error::partial_message;
}

// The upgrade: the listener's checks in order (a valid upgrade request, the
// Origin rule, the per-address cap), then the WebSocket, which the door
// serves. The connection (on a TLS listener with its place among its
// address's connections) and the per-address slot live until the door is
// done with it.
template <class Connection>
asio::awaitable<void> upgrade(Connection connection, HttpRequest request, Peer peer, Accept accept,
                              std::shared_ptr<const Listening> listening) {
  // The answer to the upgrade request goes out without a "server" field.
  using Stream = NoServerHeader<decltype(connection.stream)>;
  const ListenerPolicy& policy = listening->policy;
  if (!valid_websocket_upgrade(request)) {
    // Beast answers a request that is not a valid upgrade with its own
    // standard rejection; the decorator adds "connection: close".
    ConnSocketGuard guard = std::move(connection.guard);
    websocket::stream<Stream> ws(std::move(connection.stream));
    ws.set_option(websocket::stream_base::decorator(CloseUnlessUpgrade{}));
    auto [ec] = co_await ws.async_accept(request, asio::as_tuple(asio::use_awaitable));
    (void)ec;
    guard.conn->forget_socket();
    boost::system::error_code ignored;
    beast::get_lowest_layer(ws).socket().close(ignored);
    co_return;
  }
  std::vector<std::string_view> origins;
  for (auto [it, end] = request.equal_range(http::field::origin); it != end; ++it) origins.push_back(it->value());
  if (policy.allowed_origins && !origin_allowed(*policy.allowed_origins, origins)) {
    std::string shown;
    for (std::string_view origin : origins) shown += (shown.empty() ? "" : ", ") + printable(origin);
    kLog.warn("{} connection from unknown origin refused origin={}", policy.name, shown);
    auto response = make_response(request.version(), http::status::forbidden);
    co_await send_and_close(connection, std::move(response));
    co_return;
  }
  std::optional<AddressSlot> slot;
  if (listening->websockets) {
    slot = listening->websockets->acquire(peer.ip);
    if (!slot) {
      kLog.warn("too many {}s open from this address; refused peer={}", policy.name, peer.to_string());
      auto response = make_response(request.version(), http::status::too_many_requests);
      co_await send_and_close(connection, std::move(response));
      co_return;
    }
  }
  // A 101 answer makes the connection a WebSocket, which the listener's
  // deadline spares and its cap of connections not yet a WebSocket no longer
  // counts; the socket handle goes with the WebSocket.
  connection.guard.conn->websocket = true;
  connection.connecting.reset();
  ConnSocketGuard guard = std::move(connection.guard);
  websocket::stream<Stream> ws(std::move(connection.stream));
  ws.read_message_max(accept.message_max);
  // A message goes out as one frame in one write: split into frames of
  // 4 KiB (Beast's default) a picture took six writes.
  ws.auto_fragment(false);
  ws.set_option(websocket::stream_base::decorator(CloseUnlessUpgrade{}));
  auto [ec] = co_await ws.async_accept(request, asio::as_tuple(asio::use_awaitable));
  if (ec) {
    // The client went away; the slot is given back.
    guard.conn->forget_socket();
    co_return;
  }
  WsLink link = make_ws_link(std::move(ws), std::move(guard), accept.outbox, accept.write_timeout);
  if (!accept.serve) co_return;
  auto serving = accept.serve(std::move(link));
  co_await std::move(serving);
}

template <class Connection>
asio::awaitable<void> route_request(Connection connection, Peer peer, std::shared_ptr<const Listening> listening) {
  beast::flat_buffer buffer;
  http::request_parser<http::string_body> parser;
  parser.body_limit(kRequestBodyMax);
  auto [rec, size] = co_await http::async_read(connection.stream, buffer, parser, asio::as_tuple(asio::use_awaitable));
  (void)size;
  if (rec == http::error::header_limit) {
    // A header over the parser's limit is answered, not dropped.
    kLog.debug("request header over the limit; answered 431 peer={}", peer.to_string());
    Response response = make_response(parser.get().version(), http::status::request_header_fields_too_large);
    co_await send_and_close(connection, std::move(response), Unread::drain);
    co_return;
  }
  if (refused_by_parser(rec)) {
    // A request the parser refuses (a control byte in a header, a request
    // line that does not read, a body over the limit) is answered, not
    // dropped: the client learns that the hub, not the network, said no.
    kLog.debug("request refused: {}; answered 400 peer={}", rec.message(), peer.to_string());
    Response response = make_response(parser.get().version(), http::status::bad_request);
    co_await send_and_close(connection, std::move(response), Unread::drain);
    co_return;
  }
  if (rec) co_return;
  HttpRequest request = parser.release();
  auto routing = listening->door->route(to_request(request), peer);
  Route route = co_await std::move(routing);
  if (auto* accept = std::get_if<Accept>(&route)) {
    co_await upgrade(std::move(connection), std::move(request), std::move(peer), std::move(*accept),
                     std::move(listening));
    co_return;
  }
  // Built apart from the co_await: g++ 12 destroys temporaries of a co_await
  // expression twice.
  Response response = to_response(request.version(), std::get<Answer>(route));
  co_await send_and_close(connection, std::move(response));
}

}  // namespace

Listening::Listening(ListenerPolicy policy_in, std::shared_ptr<Door> door_in)
    : policy(std::move(policy_in)),
      websockets(policy.websockets_per_address ? std::make_shared<AddressCounter>(*policy.websockets_per_address)
                                               : nullptr),
      connecting(policy.connecting_per_address ? std::make_shared<AddressCounter>(*policy.connecting_per_address)
                                               : nullptr),
      door(std::move(door_in)) {}

asio::awaitable<void> serve_request(PlainConnection connection, Peer peer, std::shared_ptr<const Listening> listening) {
  co_await route_request(std::move(connection), std::move(peer), std::move(listening));
}

asio::awaitable<void> serve_request(TlsConnection connection, Peer peer, std::shared_ptr<const Listening> listening) {
  co_await route_request(std::move(connection), std::move(peer), std::move(listening));
}

asio::awaitable<void> send_and_close(PlainConnection& connection, Response response, Unread unread) {
  auto& stream = connection.stream;
  auto [ec, size] = co_await http::async_write(stream, response, asio::as_tuple(asio::use_awaitable));
  (void)size;
  boost::system::error_code ignored;
  stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
  if (!ec && unread == Unread::drain) {
    // Until the client closes, for at most a second and 1 MiB.
    stream.expires_after(std::chrono::seconds(1));
    std::array<char, 16 * 1024> scratch;
    for (std::size_t drained = 0; drained < 1024 * 1024;) {
      auto [rec, read] = co_await stream.async_read_some(asio::buffer(scratch), asio::as_tuple(asio::use_awaitable));
      if (rec) break;
      drained += read;
    }
  }
  connection.guard.conn->forget_socket();
  stream.socket().close(ignored);
}

asio::awaitable<void> close_unless_websocket(std::weak_ptr<Conn> weak, std::chrono::milliseconds deadline,
                                             const log::Logger& log, std::string addr) {
  asio::steady_timer timer(co_await asio::this_coro::executor, deadline);
  co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
  auto conn = weak.lock();
  if (!conn || conn->websocket.load()) co_return;
  if (conn->close(CloseReason::not_websocket_in_time))
    log.debug("connection did not become a WebSocket in time; closed addr={}", addr);
}

}  // namespace lab::hub::net::detail
