#pragma once

// The hub's listeners: a plain TCP listener and a TLS 1.3 listener, each
// serving a door under a policy. Every answer but a WebSocket upgrade
// carries "connection: close", so each plain HTTP exchange ends its
// connection.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "base/error.hpp"

typedef struct ssl_ctx_st SSL_CTX;

namespace lab::hub::net {

class Door;

// What a listener enforces before its door sees a connection.
struct ListenerPolicy {
  // Names the listener in log lines: "console", "agent".
  std::string name;
  // The Origin values a WebSocket upgrade may carry (see origin_allowed);
  // none: not checked.
  std::optional<std::vector<std::string>> allowed_origins;
  // WebSockets open at once per client address, loopback exempt; none: no cap.
  std::optional<std::uint64_t> websockets_per_address;
  // Connections open at once per client address that have not become a
  // WebSocket (still in their TLS handshake, sending their request or being
  // answered), loopback exempt; one over it is closed at once, unanswered.
  // None: no cap.
  std::optional<std::uint64_t> connecting_per_address;
  // A connection that has not become a WebSocket this long after it was
  // accepted (on TLS: after its handshake) is closed, whether it is still
  // sending its request or sent nothing at all.
  std::chrono::milliseconds websocket_deadline{10'000};
};

// A bound TCP listener.
class TcpListener {
 public:
  struct Impl;
  explicit TcpListener(std::unique_ptr<Impl> impl);
  TcpListener(TcpListener&&) noexcept;
  TcpListener& operator=(TcpListener&&) noexcept;
  ~TcpListener();

  // Binds "host:port" (a host name is allowed; an IPv6 literal in brackets).
  // The resolved addresses are tried in order and the first that binds is
  // used; when none binds, the last error counts; a text that resolves to
  // no address fails with "could not resolve to any address".
  static boost::asio::awaitable<Result<TcpListener>> bind(boost::asio::any_io_executor executor,
                                                          std::string address_text);

  // The bound local address ("127.0.0.1:7400", "[::1]:7401").
  [[nodiscard]] Result<std::string> local_address() const;
  [[nodiscard]] Result<std::uint16_t> local_port() const;
  // True when the bound address is a loopback address.
  bool bound_to_loopback() const;

  Impl& impl() { return *impl_; }

 private:
  std::unique_ptr<Impl> impl_;
};

// Serves `door` on a plain TCP listener until the calling coroutine is
// cancelled (for instance by `serve_plain(...) || stop.wait()`); then stops
// accepting and returns. Connections already open run on as their own
// tasks. Returns an error only when the listener itself fails.
boost::asio::awaitable<Result<>> serve_plain(TcpListener listener, ListenerPolicy policy, std::shared_ptr<Door> door);

// The handshake limits of a TLS listener. The defaults are the hub's; tests
// shorten the time spans.
struct TlsListenerLimits {
  std::chrono::milliseconds handshake_timeout{4'000};
  std::uint64_t handshakes_per_address = 4;
  std::uint64_t handshakes_in_all = 64;
  std::size_t connections_per_address = 16;
};

// A TLS listener: a TCP listener with the TLS configuration it speaks, its
// handshake limits and its table of live connections per address. The agent
// listener is one; a console listener that speaks TLS is another.
class TlsListener {
 public:
  struct Impl;
  explicit TlsListener(std::shared_ptr<Impl> impl);
  TlsListener(TlsListener&&) noexcept;
  TlsListener& operator=(TlsListener&&) noexcept;
  ~TlsListener();

  std::shared_ptr<Impl> shared() const { return impl_; }
  // The bound local address, as read when the listener was made.
  const std::string& local_address() const;

 private:
  std::shared_ptr<Impl> impl_;
};

// Turns a bound TCP listener into a TLS listener with the shared server
// configuration `tls` (taken with its own reference). Fails only when the
// listener's local address cannot be read.
[[nodiscard]] Result<TlsListener> make_tls_listener(TcpListener listener, SSL_CTX* tls, TlsListenerLimits limits = {});

// Serves `door` on a TLS listener until the calling coroutine is cancelled,
// as serve_plain does; every connection first completes its TLS handshake
// under the listener's limits.
boost::asio::awaitable<Result<>> serve_tls(TlsListener listener, ListenerPolicy policy, std::shared_ptr<Door> door);

}  // namespace lab::hub::net
