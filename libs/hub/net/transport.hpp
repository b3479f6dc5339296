#pragma once

// Shared pieces of the hub's transport files: HTTP answers, the upgrade
// check, the Beast-backed WsLink and the bound TCP listener. Included only
// by the transport_*.cpp files.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/channel.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>

#include "base/log.hpp"
#include "hub/core/task.hpp"
#include "hub/net/address_counter.hpp"
#include "hub/net/conn.hpp"
#include "hub/net/listeners.hpp"
#include "hub/net/ws_link.hpp"

namespace lab::hub::core {
struct HubState;
}

namespace lab::hub::net {

using core::HubState;
using core::LogTaskFailure;
using core::StopSignal;

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using TlsStream = beast::ssl_stream<beast::tcp_stream>;

// The stream behind a WsLink. Members run on the connection's strand.
struct WsLink::Impl {
  virtual ~Impl() = default;
  virtual asio::awaitable<Result<WsFrame>> read() = 0;
  virtual asio::awaitable<Result<>> write(bool text, std::string data) = 0;
  virtual asio::awaitable<Result<>> close(std::uint16_t code, std::string reason) = 0;
  // Ends the reader and closes the socket.
  virtual void shutdown() = 0;
};

struct TcpListener::Impl {
  explicit Impl(tcp::acceptor a) : acceptor(std::move(a)) {}
  tcp::acceptor acceptor;
};

namespace detail {

// Waits for the next connection on `acceptor`, each on its own strand.
// Returns none once `stop` fires. A failed accept is logged at debug level
// under `log` (with `port` naming the listener) and retried after 50 ms.
asio::awaitable<std::optional<tcp::socket>> accept_next(tcp::acceptor& acceptor, StopSignal& stop,
                                                        const log::Logger& log, std::string_view port);

using Request = http::request<http::string_body>;
using Response = http::response<http::string_body>;

// The largest request body the hub reads on its plain HTTP routes.
inline constexpr std::uint64_t kRequestBodyMax = 64 * 1024;

IpAddress to_ip(const asio::ip::address& address);

// The request target's path, without the query.
std::string_view request_path(const Request& request);

// RFC 6455's upgrade request: GET over HTTP/1.1, "connection" holding
// "upgrade", "upgrade" holding "websocket", version 13 and a key.
bool valid_websocket_upgrade(const Request& request);

// An answer with "connection: close" and a plain-text body (none when empty).
Response make_response(const Request& request, http::status status, std::string body = {});
// A 405 answer naming the methods the path takes ("GET, HEAD").
Response method_not_allowed(const Request& request, std::string_view allowed);

// Every answer but a 101 carries "connection: close", also the rejection
// that Beast writes for a request that is not a valid upgrade.
struct CloseUnlessUpgrade {
  void operator()(websocket::response_type& response) const {
    if (response.result() != http::status::switching_protocols) response.set(http::field::connection, "close");
  }
};

// The connection information of one connection on a TLS listener.
struct TlsPeer {
  IpAddress ip;
  std::uint16_t port = 0;
  // The lab fingerprint of the certificate the client presented, if any.
  std::optional<std::string> cert_fingerprint;
  std::shared_ptr<Conn> conn;

  std::string addr() const;  // "10.0.0.5:51000", "[::1]:51000"
};

// One accepted plain connection, as the console router takes it.
struct PlainConnection {
  beast::tcp_stream stream;
};

// One served TLS connection. The guard is declared after the stream, so it
// lets go of the socket before the stream closes it; the entry keeps the
// connection counted for its address until the connection is dropped.
struct TlsConnection {
  TlsStream stream;
  ConnSocketGuard guard;
  std::optional<ConnectionsByAddress::Entry> entry;
};

// Writes a plain answer and ends the connection (on TLS with a close
// notification first).
asio::awaitable<void> send_and_close(PlainConnection& connection, Response response);
asio::awaitable<void> send_and_close(TlsConnection& connection, Response response);

// The console router on a connection of a TLS listener.
asio::awaitable<void> console_tls_request(TlsConnection connection, TlsPeer peer, std::shared_ptr<HubState> state);

// The WsLink over a Beast WebSocket stream. A reader task reads the stream
// and feeds a channel of capacity 1; read() receives from it.
template <class Stream>
struct BeastWsLink final : WsLink::Impl, std::enable_shared_from_this<BeastWsLink<Stream>> {
  using Frames = asio::experimental::channel<void(boost::system::error_code, WsFrame)>;

  BeastWsLink(websocket::stream<Stream> stream, std::optional<ConnSocketGuard> guard_in)
      : ws(std::move(stream)), frames(ws.get_executor(), 1), guard(std::move(guard_in)) {}

  websocket::stream<Stream> ws;
  Frames frames;
  // Declared last, so it lets go of the socket before `ws` closes it.
  std::optional<ConnSocketGuard> guard;

  void start() {
    asio::co_spawn(ws.get_executor(), reader(this->shared_from_this()), LogTaskFailure{"websocket reader"});
  }

  static asio::awaitable<void> reader(std::shared_ptr<BeastWsLink> self) {
    beast::flat_buffer buffer;
    for (;;) {
      auto [ec, size] = co_await self->ws.async_read(buffer, asio::as_tuple(asio::use_awaitable));
      WsFrame frame;
      if (!ec) {
        frame.kind = self->ws.got_text() ? WsFrame::Kind::text : WsFrame::Kind::binary;
        frame.data = beast::buffers_to_string(buffer.data());
        buffer.consume(size);
      }
      auto [send_error] = co_await self->frames.async_send(ec, std::move(frame), asio::as_tuple(asio::use_awaitable));
      if (ec || send_error) co_return;
    }
  }

  Error read_error(const boost::system::error_code& ec) const {
    if (guard && guard->conn) {
      const auto reason = guard->conn->close_reason();
      if (reason == CloseReason::not_websocket_in_time)
        return Error(Errc::timeout, std::string(close_reason_text(reason)));
      if (reason == CloseReason::oldest_of_address) return Error(Errc::closed, std::string(close_reason_text(reason)));
    }
    if (ec == websocket::error::closed || ec == http::error::end_of_stream || ec == asio::error::eof)
      return Error(Errc::closed, "connection closed");
    return Error(Errc::io, ec.message());
  }

  asio::awaitable<Result<WsFrame>> read() override {
    auto self = this->shared_from_this();
    auto [ec, frame] = co_await self->frames.async_receive(asio::as_tuple(asio::use_awaitable));
    if (ec) co_return std::unexpected(self->read_error(ec));
    co_return std::move(frame);
  }

  asio::awaitable<Result<>> write(bool text, std::string data) override {
    auto self = this->shared_from_this();
    self->ws.text(text);
    auto [ec, size] = co_await self->ws.async_write(asio::buffer(data), asio::as_tuple(asio::use_awaitable));
    (void)size;
    if (ec) co_return std::unexpected(self->read_error(ec));
    co_return Result<>{};
  }

  asio::awaitable<Result<>> close(std::uint16_t code, std::string reason) override {
    auto self = this->shared_from_this();
    auto [ec] = co_await self->ws.async_close(websocket::close_reason(static_cast<websocket::close_code>(code), reason),
                                              asio::as_tuple(asio::use_awaitable));
    if (ec) co_return std::unexpected(self->read_error(ec));
    co_return Result<>{};
  }

  void shutdown() override {
    frames.close();
    if (guard && guard->conn) guard->conn->forget_socket();
    boost::system::error_code ignored;
    beast::get_lowest_layer(ws).socket().shutdown(tcp::socket::shutdown_both, ignored);
    beast::get_lowest_layer(ws).socket().close(ignored);
  }
};

// Wraps an accepted WebSocket stream and starts its reader.
template <class Stream>
WsLink make_ws_link(websocket::stream<Stream> stream, std::optional<ConnSocketGuard> guard = std::nullopt) {
  auto impl = std::make_shared<BeastWsLink<Stream>>(std::move(stream), std::move(guard));
  impl->start();
  return WsLink(std::move(impl));
}

}  // namespace detail
}  // namespace lab::hub::net
