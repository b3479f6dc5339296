// The TLS listener: TLS 1.3 under the handshake limits (per address and in
// all), the handshake deadline, the cap of live connections per address and
// the WebSocket deadline; then the router.
#include <openssl/ssl.h>

#include <array>
#include <chrono>

#include <fmt/core.h>
#include <boost/asio/ssl.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/beast/ssl.hpp>

#include "base/log.hpp"
#include "hub/net/transport.hpp"
#include "security/tls.hpp"

namespace lab::hub::net {

namespace ssl = asio::ssl;

// What the accept loop and the connections share. Each connection holds it by shared_ptr, so the
// TLS context and the counters outlive the listener object while a connection still runs.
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
  // Owns one reference to the SSL_CTX and drops it on destruction; make_tls_listener takes that
  // reference beforehand.
  ssl::context tls;
  TlsListenerLimits limits;
  std::string local_address;
  // Handshakes in progress per address; `permits` bounds them over all addresses. `connections`
  // takes over the counting once a handshake is done.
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

using detail::TlsConnection;
const log::Logger kLog{"lab_hub::tls_listener"};

// Runs one accepted connection from handshake to handover. The limits arrive as owned values, so
// an early return or an exception gives them back without further code.
asio::awaitable<void> serve_tls_connection(tcp::socket socket, Peer peer, std::optional<AddressSlot> slot,
                                           std::optional<detail::Permits::Permit> permit,
                                           std::optional<AddressSlot> connecting,
                                           std::shared_ptr<TlsListener::Impl> listener,
                                           std::shared_ptr<const detail::Listening> listening) {
  boost::system::error_code ignored;
  // Read before the socket is moved into the stream, after which `socket` no longer has a handle.
  const int fd = socket.native_handle();
  TlsStream stream(std::move(socket), listener->tls);
  // OpenSSL keeps a read and a write buffer of about 17 KiB each for the
  // life of a connection; released while empty, an idle PC costs the hub
  // about 34 KiB less. A connection that is busy keeps them.
  SSL_set_mode(stream.native_handle(), SSL_MODE_RELEASE_BUFFERS);
  // Set once for the whole handshake, not per read, so a client sending a byte at a time gains no
  // time.
  beast::get_lowest_layer(stream).expires_after(listener->limits.handshake_timeout);
  auto [hec] = co_await stream.async_handshake(ssl::stream_base::server, asio::as_tuple(asio::use_awaitable));
  if (hec) {
    if (hec == beast::error::timeout) {
      kLog.debug("TLS handshake timed out addr={}", peer.to_string());
    } else {
      kLog.debug("TLS handshake failed: {} addr={}", hec.message(), peer.to_string());
    }
    beast::get_lowest_layer(stream).socket().close(ignored);
    co_return;
  }
  // The expiry would otherwise stay in force and cut off the reads and writes that follow the
  // handshake.
  beast::get_lowest_layer(stream).expires_never();
  // A client without a verified certificate is still served; its peer just carries no fingerprint
  // from here.
  if (auto cert = security::verified_peer_certificate(stream.native_handle()))
    peer.cert_fingerprint = cert->fingerprint;

  auto conn = std::make_shared<detail::Conn>(fd);
  detail::ConnSocketGuard guard(conn);
  // Added before the handshake slot is given back, so the address has no moment in which this
  // connection goes uncounted.
  auto entry = listener->connections->add(peer.ip, conn);
  // Both limits are held from the start of the handshake to the handover.
  slot.reset();
  permit.reset();

  // Has to be spawned before `listening` is moved away below. The task receives `conn` as a weak
  // pointer, and the logger by reference, which works because kLog has static lifetime.
  asio::co_spawn(co_await asio::this_coro::executor,
                 detail::close_unless_websocket(conn, listening->policy.websocket_deadline, kLog, peer.to_string()),
                 LogTaskFailure{detail::kTaskLog, "websocket deadline"});
  // Built apart from the co_await: g++ 12 destroys temporaries of a co_await
  // expression twice.
  TlsConnection connection{std::move(stream), std::move(guard), std::move(entry), std::move(connecting)};
  co_await detail::serve_request(std::move(connection), std::move(peer), std::move(listening));
}

}  // namespace

namespace detail {

// The order is: answer, drain if asked, TLS close notification, then the socket. After a failed
// write only the last step is left, as the stream is no longer usable.
asio::awaitable<void> send_and_close(TlsConnection& connection, Response response, Unread unread) {
  auto& stream = connection.stream;
  auto [ec, size] = co_await http::async_write(stream, response, asio::as_tuple(asio::use_awaitable));
  (void)size;
  if (!ec && unread == Unread::drain) {
    // Until the client closes, for at most a second and 1 MiB.
    beast::get_lowest_layer(stream).expires_after(std::chrono::seconds(1));
    std::array<char, 16 * 1024> scratch;
    // The expiry is not renewed per read, so slow senders are bounded by the second and fast ones
    // by the size: 1 MiB is 64 full reads of 16 KiB.
    for (std::size_t drained = 0; drained < 1024 * 1024;) {
      auto [rec, read] = co_await stream.async_read_some(asio::buffer(scratch), asio::as_tuple(asio::use_awaitable));
      if (rec) break;
      drained += read;
    }
  }
  if (!ec) {
    // Send the TLS close notification; a client that never answers it does
    // not hold the connection for long.
    beast::get_lowest_layer(stream).expires_after(std::chrono::seconds(2));
    // With its own two seconds after the drain's one, closing takes at most about three seconds
    // once the answer is written.
    auto [shutdown_error] = co_await stream.async_shutdown(asio::as_tuple(asio::use_awaitable));
    (void)shutdown_error;
  }
  boost::system::error_code ignored;
  // Conn was built from the raw descriptor. It lets go before the close, because the system may
  // give the same number to a new connection right afterwards.
  connection.guard.conn->forget_socket();
  beast::get_lowest_layer(stream).socket().close(ignored);
}

}  // namespace detail

// `tls` must not be null, and the caller keeps its own reference. The extra one is taken only
// after the address was read, so the error return leaves the count unchanged.
Result<TlsListener> make_tls_listener(TcpListener listener, SSL_CTX* tls, TlsListenerLimits limits) {
  LAB_TRY(auto local, listener.local_address(), "read the TLS listener's address");
  SSL_CTX_up_ref(tls);
  return TlsListener(std::make_shared<TlsListener::Impl>(std::move(listener), tls, limits, std::move(local)));
}

// Accepts until cancelled, then returns success. Connections already spawned run on, since they
// hold `shared` and `listening` themselves.
asio::awaitable<Result<>> serve_tls(TlsListener listener, ListenerPolicy policy, std::shared_ptr<Door> door) {
  auto listening = std::make_shared<const detail::Listening>(std::move(policy), std::move(door));
  auto shared = listener.shared();
  auto& acceptor = shared->tcp.impl().acceptor;
  for (;;) {
    auto accepted = co_await detail::accept_next(acceptor, kLog, listening->policy.name);
    if (!accepted) break;
    auto socket = std::move(*accepted);
    boost::system::error_code remote_error;
    const auto remote = socket.remote_endpoint(remote_error);
    if (remote_error) continue;
    Peer peer{.ip = detail::to_ip(remote.address()), .port = remote.port()};
    // The per-address limit comes first, so an address at its cap does not use up a permit that
    // others need. Each later refusal gives back what was taken before it, as the loop's locals
    // are destroyed on `continue`.
    auto slot = shared->handshakes->acquire(peer.ip);
    if (!slot) {
      kLog.debug("too many TLS handshakes from this address; dropping connection addr={}", peer.to_string());
      continue;  // the socket closes here
    }
    auto permit = shared->permits->try_take();
    if (!permit) {
      kLog.debug("too many TLS handshakes; dropping connection addr={}", peer.to_string());
      continue;
    }
    std::optional<AddressSlot> connecting;
    if (listening->connecting) {
      connecting = listening->connecting->acquire(peer.ip);
      if (!connecting) {
        kLog.debug("too many {} connections not yet a WebSocket from this address; closed addr={}",
                   listening->policy.name, peer.to_string());
        continue;
      }
    }
    // Fetched in its own statement: the order in which arguments are evaluated is not fixed, and
    // the socket is moved in the same call. It is the connection's own strand, not the listener's.
    auto connection_executor = socket.get_executor();
    asio::co_spawn(connection_executor,
                   serve_tls_connection(std::move(socket), std::move(peer), std::move(slot), std::move(permit),
                                        std::move(connecting), shared, listening),
                   LogTaskFailure{detail::kTaskLog, "TLS connection"});
  }
  co_return Result<>{};
}

}  // namespace lab::hub::net
