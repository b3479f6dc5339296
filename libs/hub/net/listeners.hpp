#pragma once

// The hub's two listeners: the console listener ("/console", "/health"),
// plain TCP unless the hub has a console TLS configuration, and the agent
// listener over TLS ("/agent", "/pair", "/update/{sha256}", "/share/{id}",
// "/health"). Every answer but a WebSocket upgrade carries
// "connection: close", so each plain HTTP exchange ends its connection.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "base/error.hpp"
#include "hub/core/stop_signal.hpp"

typedef struct ssl_ctx_st SSL_CTX;

namespace lab::hub::core {
struct HubState;
}

namespace lab::hub::net {

using core::HubState;
using core::StopSignal;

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

// Serves the console router on a plain TCP listener until `stop` fires;
// then stops accepting and returns. Connections already open run on as
// their own tasks. Returns an error only when the listener itself fails.
boost::asio::awaitable<Result<>> serve_console(TcpListener listener, std::shared_ptr<HubState> state, StopSignal stop);

// The limits of a TLS listener. The defaults are the hub's; tests shorten
// the time spans.
struct TlsListenerLimits {
  std::chrono::milliseconds handshake_timeout{4'000};
  std::chrono::milliseconds websocket_deadline{10'000};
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
[[nodiscard]] Result<TlsListener> bind_agent_listener(TcpListener listener, SSL_CTX* tls,
                                                      TlsListenerLimits limits = {});

// Serves the agent router on the TLS listener until `stop` fires.
boost::asio::awaitable<Result<>> serve_agent(TlsListener listener, std::shared_ptr<HubState> state, StopSignal stop);

// Serves the console router on a TLS listener (made over the hub's console
// TLS configuration) until `stop` fires. A connection there becomes a
// WebSocket within the listener's deadline or is closed, as on the agent
// listener.
boost::asio::awaitable<Result<>> serve_console_tls(TlsListener listener, std::shared_ptr<HubState> state,
                                                   StopSignal stop);

}  // namespace lab::hub::net
