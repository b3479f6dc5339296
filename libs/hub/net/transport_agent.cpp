// The TLS listener: TLS 1.3 under the handshake limits (per address and in
// all), the handshake deadline, the cap of live connections per address and
// the WebSocket deadline; then the router it serves, the agent router on the
// agent address (or the console router on a console listener over TLS).
#include <openssl/ssl.h>

#include <chrono>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/ssl.hpp>

#include "base/log.hpp"
#include "hub/core/state.hpp"
#include "hub/net/transport.hpp"
#include "security/tls.hpp"

namespace lab::hub::net {

namespace ssl = asio::ssl;

struct TlsListener::Impl {
  Impl(TcpListener tcp_in, SSL_CTX* ctx, TlsListenerLimits limits_in, std::string local)
      : tcp(std::move(tcp_in)),
        tls(ctx),
        limits(limits_in),
        local_address(std::move(local)),
        handshakes(std::make_shared<AddressCounter>(limits_in.handshakes_per_address)),
        permits(std::make_shared<detail::Permits>(limits_in.handshakes_in_all)),
        connections(std::make_shared<detail::ConnectionsByAddress>(limits_in.connections_per_address)) {}

  TcpListener tcp;
  ssl::context tls;
  TlsListenerLimits limits;
  std::string local_address;
  std::shared_ptr<AddressCounter> handshakes;
  std::shared_ptr<detail::Permits> permits;
  std::shared_ptr<detail::ConnectionsByAddress> connections;
};

TlsListener::TlsListener(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
TlsListener::TlsListener(TlsListener&&) noexcept = default;
TlsListener& TlsListener::operator=(TlsListener&&) noexcept = default;
TlsListener::~TlsListener() = default;
const std::string& TlsListener::local_address() const {
  return impl_->local_address;
}

namespace {

using namespace asio::experimental::awaitable_operators;
using detail::TlsConnection;
using detail::TlsPeer;
const log::Logger kLog{"lab_hub::tls_listener"};

// The agent router. The routes that PCs use for their sessions, pairing and
// downloads are answered as not available until this hub serves them.
asio::awaitable<void> agent_request(TlsConnection connection, TlsPeer peer, std::shared_ptr<HubState> state) {
  (void)state;
  auto& stream = connection.stream;
  beast::flat_buffer buffer;
  http::request_parser<http::string_body> parser;
  parser.body_limit(detail::kRequestBodyMax);
  auto [rec, size] = co_await http::async_read(stream, buffer, parser, asio::as_tuple(asio::use_awaitable));
  (void)size;
  if (rec) co_return;
  detail::Request request = parser.release();
  const std::string_view path = detail::request_path(request);
  const bool get = request.method() == http::verb::get;

  auto one_segment_under = [&](std::string_view prefix) {
    return path.starts_with(prefix) && path.size() > prefix.size() &&
           path.find('/', prefix.size()) == std::string_view::npos;
  };
  const bool health = path == "/health";
  const bool later_route =
      path == "/agent" || path == "/pair" || one_segment_under("/update/") || one_segment_under("/share/");
  // Responses are built apart from the co_await: g++ 12 destroys temporaries
  // of a co_await expression twice.
  detail::Response response;
  if (!health && !later_route) {
    response = detail::make_response(request, http::status::not_found);
  } else if (!get && !(health && request.method() == http::verb::head)) {
    response = detail::method_not_allowed(request, health ? "GET, HEAD" : "GET");
  } else if (health) {
    response = detail::make_response(request, http::status::ok, "ok");
  } else {
    kLog.debug("request for a route this hub does not serve yet path={} addr={}", path, peer.addr());
    response = detail::make_response(request, http::status::service_unavailable, "not available yet");
  }
  co_await detail::send_and_close(connection, std::move(response));
}

// Closes a connection that has not become a WebSocket in time. Holds only a
// weak reference, so a finished connection is not kept.
asio::awaitable<void> websocket_deadline(std::weak_ptr<detail::Conn> weak, std::chrono::milliseconds deadline,
                                         std::string addr) {
  asio::steady_timer timer(co_await asio::this_coro::executor, deadline);
  co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
  auto conn = weak.lock();
  if (!conn || conn->websocket.load()) co_return;
  if (conn->close(detail::CloseReason::not_websocket_in_time))
    kLog.debug("connection did not become a WebSocket in time; closed addr={}", addr);
}

// The router a TLS listener serves.
using TlsRoute = asio::awaitable<void> (*)(TlsConnection, TlsPeer, std::shared_ptr<HubState>);

asio::awaitable<void> serve_tls_connection(tcp::socket socket, TlsPeer peer, std::optional<AddressSlot> slot,
                                           std::optional<detail::Permits::Permit> permit,
                                           std::shared_ptr<TlsListener::Impl> listener, std::shared_ptr<HubState> state,
                                           TlsRoute route) {
  boost::system::error_code ignored;
  socket.set_option(tcp::no_delay(true), ignored);
  const int fd = socket.native_handle();
  TlsStream stream(std::move(socket), listener->tls);
  beast::get_lowest_layer(stream).expires_after(listener->limits.handshake_timeout);
  auto [hec] = co_await stream.async_handshake(ssl::stream_base::server, asio::as_tuple(asio::use_awaitable));
  if (hec) {
    if (hec == beast::error::timeout) {
      kLog.debug("TLS handshake timed out addr={}", peer.addr());
    } else {
      kLog.debug("TLS handshake failed: {} addr={}", hec.message(), peer.addr());
    }
    beast::get_lowest_layer(stream).socket().close(ignored);
    co_return;
  }
  beast::get_lowest_layer(stream).expires_never();
  if (auto cert = security::verified_peer_certificate(stream.native_handle()))
    peer.cert_fingerprint = cert->fingerprint;

  peer.conn = std::make_shared<detail::Conn>(fd);
  detail::ConnSocketGuard guard(peer.conn);
  auto entry = listener->connections->add(peer.ip, peer.conn);
  // Both limits are held from the start of the handshake to the handover.
  slot.reset();
  permit.reset();

  asio::co_spawn(co_await asio::this_coro::executor,
                 websocket_deadline(peer.conn, listener->limits.websocket_deadline, peer.addr()),
                 LogTaskFailure{"websocket deadline"});
  // Built apart from the co_await: g++ 12 destroys temporaries of a co_await
  // expression twice.
  TlsConnection connection{std::move(stream), std::move(guard), std::move(entry)};
  co_await route(std::move(connection), std::move(peer), std::move(state));
}

// Accepts connections under the handshake limits until `stop` fires and
// serves `route` on each.
asio::awaitable<Result<>> serve_tls(TlsListener listener, std::shared_ptr<HubState> state, StopSignal stop,
                                    TlsRoute route) {
  auto shared = listener.shared();
  auto& acceptor = shared->tcp.impl().acceptor;
  for (;;) {
    auto accepted = co_await detail::accept_next(acceptor, stop, kLog, "agent");
    if (!accepted) break;
    auto socket = std::move(*accepted);
    boost::system::error_code remote_error;
    const auto remote = socket.remote_endpoint(remote_error);
    if (remote_error) continue;
    TlsPeer peer{.ip = detail::to_ip(remote.address()), .port = remote.port()};
    auto slot = shared->handshakes->acquire(peer.ip);
    if (!slot) {
      kLog.debug("too many TLS handshakes from this address; dropping connection addr={}", peer.addr());
      continue;  // the socket closes here
    }
    auto permit = shared->permits->try_take();
    if (!permit) {
      kLog.debug("too many TLS handshakes; dropping connection addr={}", peer.addr());
      continue;
    }
    auto connection_executor = socket.get_executor();
    asio::co_spawn(connection_executor,
                   serve_tls_connection(std::move(socket), std::move(peer), std::move(slot), std::move(permit), shared,
                                        state, route),
                   LogTaskFailure{"TLS connection"});
  }
  co_return Result<>{};
}

}  // namespace

namespace detail {

std::string TlsPeer::addr() const {
  return ip.v6 ? fmt::format("[{}]:{}", ip.to_string(), port) : fmt::format("{}:{}", ip.to_string(), port);
}

asio::awaitable<void> send_and_close(TlsConnection& connection, Response response) {
  auto& stream = connection.stream;
  auto [ec, size] = co_await http::async_write(stream, response, asio::as_tuple(asio::use_awaitable));
  (void)size;
  if (!ec) {
    // Send the TLS close notification; a client that never answers it does
    // not hold the connection for long.
    beast::get_lowest_layer(stream).expires_after(std::chrono::seconds(2));
    auto [shutdown_error] = co_await stream.async_shutdown(asio::as_tuple(asio::use_awaitable));
    (void)shutdown_error;
  }
  boost::system::error_code ignored;
  connection.guard.conn->forget_socket();
  beast::get_lowest_layer(stream).socket().close(ignored);
}

}  // namespace detail

Result<TlsListener> bind_agent_listener(TcpListener listener, SSL_CTX* tls, TlsListenerLimits limits) {
  LAB_TRY(auto local, listener.local_address(), "read the agent listener's address");
  SSL_CTX_up_ref(tls);
  return TlsListener(std::make_shared<TlsListener::Impl>(std::move(listener), tls, limits, std::move(local)));
}

asio::awaitable<Result<>> serve_agent(TlsListener listener, std::shared_ptr<HubState> state, StopSignal stop) {
  co_return co_await serve_tls(std::move(listener), std::move(state), std::move(stop), agent_request);
}

asio::awaitable<Result<>> serve_console_tls(TlsListener listener, std::shared_ptr<HubState> state, StopSignal stop) {
  co_return co_await serve_tls(std::move(listener), std::move(state), std::move(stop), detail::console_tls_request);
}

}  // namespace lab::hub::net
