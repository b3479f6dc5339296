#pragma once

// Shared pieces of the listeners' .cpp files: the Beast types, the accepted
// connections, HTTP answers, the request router and the making of a
// WsLink. Included only by net/*.cpp: Beast stays behind this wall.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>

#include "asio/tls_teardown.hpp"
#include "base/log.hpp"
#include "base/task.hpp"
#include "hub/net/address_counter.hpp"
#include "hub/net/conn.hpp"
#include "hub/net/door.hpp"
#include "hub/net/listeners.hpp"
#include "hub/net/no_server_header.hpp"
#include "hub/net/ws_link.hpp"

namespace lab::hub::net {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using TlsStream = beast::ssl_stream<beast::tcp_stream>;

// The stream behind a WsLink (defined in ws_link.cpp for both kinds of
// stream). Members run on the connection's strand.
struct WsLink::Impl {
  virtual ~Impl() = default;
  virtual asio::awaitable<Result<WsFrame>> read() = 0;
  virtual asio::awaitable<Result<>> write(bool text, std::string data) = 0;
  virtual asio::awaitable<Result<>> write_shared(std::shared_ptr<const std::string> bytes) = 0;
  virtual asio::awaitable<Result<>> close(std::uint16_t code, std::string reason) = 0;
  virtual asio::awaitable<Result<>> write_flushed(std::string text) = 0;
  virtual void report_control_frames() = 0;
  // Ends the reader and the writer and closes the socket.
  virtual void shutdown() = 0;
};

struct TcpListener::Impl {
  explicit Impl(tcp::acceptor a) : acceptor(std::move(a)) {}
  tcp::acceptor acceptor;
};

namespace detail {

// Waits for the next connection on `acceptor`, each on its own strand,
// and sets TCP no_delay on it. Returns none once the calling coroutine is
// cancelled. A failed accept is logged at debug level under `log` (with
// `name` naming the listener) and retried after 50 ms.
asio::awaitable<std::optional<tcp::socket>> accept_next(tcp::acceptor& acceptor, const log::Logger& log,
                                                        std::string_view name);

// The logger of the listeners' tasks and their failures.
extern const log::Logger kTaskLog;

using HttpRequest = http::request<http::string_body>;
using Response = http::response<http::string_body>;

// The largest request body the hub reads on its plain HTTP routes.
inline constexpr std::uint64_t kRequestBodyMax = 64 * 1024;

IpAddress to_ip(const asio::ip::address& address);

// The request as the door sees it.
Request to_request(const HttpRequest& request);

// RFC 6455's upgrade request: GET over HTTP/1.1, "connection" holding
// "upgrade", "upgrade" holding "websocket", version 13 and a key.
bool valid_websocket_upgrade(const HttpRequest& request);

// An answer with "connection: close" and a plain-text body (none when empty).
Response make_response(unsigned version, http::status status, std::string body = {});
// A door's answer.
Response to_response(unsigned version, const Answer& answer);

// Every answer but a 101 carries "connection: close", also the rejection
// that Beast writes for a request that is not a valid upgrade.
struct CloseUnlessUpgrade {
  void operator()(websocket::response_type& response) const {
    if (response.result() != http::status::switching_protocols) response.set(http::field::connection, "close");
  }
};

// One accepted plain connection. The guard is declared after the stream, so
// it lets go of the socket before the stream closes it. `connecting` counts
// the connection for its address until it becomes a WebSocket or ends.
struct PlainConnection {
  beast::tcp_stream stream;
  ConnSocketGuard guard;
  std::optional<AddressSlot> connecting;
};

// One served TLS connection; the entry keeps the connection counted for its
// address until the connection is dropped, `connecting` until it becomes a
// WebSocket or ends.
struct TlsConnection {
  TlsStream stream;
  ConnSocketGuard guard;
  std::optional<ConnectionsByAddress::Entry> entry;
  std::optional<AddressSlot> connecting;
};

// What is left of the request when its answer goes out: nothing, or bytes
// that the answer refuses to read. Those are read and dropped (for a short
// while) after the answer, so that closing does not reset the connection
// under the answer.
enum class Unread : std::uint8_t { none, drain };

// Writes a plain answer and ends the connection (on TLS with a close
// notification last).
asio::awaitable<void> send_and_close(PlainConnection& connection, Response response, Unread unread = Unread::none);
asio::awaitable<void> send_and_close(TlsConnection& connection, Response response, Unread unread = Unread::none);

// What every connection of one listener shares: its policy, its counts of
// WebSockets and of connections not yet a WebSocket per address, and its
// door.
struct Listening {
  Listening(ListenerPolicy policy_in, std::shared_ptr<Door> door_in);

  const ListenerPolicy policy;
  const std::shared_ptr<AddressCounter> websockets;  // none without a per-address cap
  const std::shared_ptr<AddressCounter> connecting;  // none without a per-address cap
  const std::shared_ptr<Door> door;
};

// Reads one request on a connection and does what the door says: answers it
// and closes, or upgrades it to a WebSocket (after the listener's checks)
// and lets the door serve it. Runs on the connection's strand.
asio::awaitable<void> serve_request(PlainConnection connection, Peer peer, std::shared_ptr<const Listening> listening);
asio::awaitable<void> serve_request(TlsConnection connection, Peer peer, std::shared_ptr<const Listening> listening);

// Closes a connection that has not become a WebSocket within `deadline`.
// Holds only a weak reference, so a finished connection is not kept.
asio::awaitable<void> close_unless_websocket(std::weak_ptr<Conn> weak, std::chrono::milliseconds deadline,
                                             const log::Logger& log, std::string addr);

// Wraps an accepted WebSocket stream in a WsLink and starts its reader and
// its writer; `outbox` messages may wait to be sent at most, and each write
// may take `write_timeout` at most (none: no limit).
WsLink make_ws_link(websocket::stream<NoServerHeader<beast::tcp_stream>> stream, ConnSocketGuard guard,
                    std::size_t outbox, std::optional<std::chrono::milliseconds> write_timeout = std::nullopt);
WsLink make_ws_link(websocket::stream<NoServerHeader<TlsStream>> stream, ConnSocketGuard guard, std::size_t outbox,
                    std::optional<std::chrono::milliseconds> write_timeout = std::nullopt);

}  // namespace detail
}  // namespace lab::hub::net
