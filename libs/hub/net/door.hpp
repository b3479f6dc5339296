#pragma once

// What a listener hands to the service behind it, its door: the plain
// requests to answer and the WebSockets to serve. Nothing of Beast here.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "hub/net/address_counter.hpp"

namespace lab::hub::net {

class WsLink;

// The client end of a connection.
struct Peer {
  IpAddress ip;
  std::uint16_t port = 0;
  // On a TLS listener: the lab fingerprint of the certificate the client
  // presented and the listener verified, if any.
  std::optional<std::string> cert_fingerprint;

  std::string to_string() const;  // "10.0.0.5:51000", "[::1]:51000"
};

// One HTTP request as the door sees it.
struct Request {
  std::string method;     // as sent: "GET", "HEAD", ...
  std::string target;     // as sent, query included
  std::string path;       // the target without its query
  unsigned version = 11;  // 11 for HTTP/1.1, 10 for HTTP/1.0
  bool origin = false;    // the request carries an Origin header
};

// A plain answer. The listener sends it with "connection: close" and ends
// the connection.
struct Answer {
  std::uint16_t status = 200;
  std::string body;   // sent as text/plain; none when empty
  std::string allow;  // the "allow" header (a 405's methods); none when empty
};

// Take the request as a WebSocket upgrade. The listener first checks that
// it is one (else Beast's standard rejection), then its policy's Origin
// rule (403) and its per-address cap (429).
struct Accept {
  std::uint64_t message_max = 16 * 1024 * 1024;  // the largest message (and frame) read
  std::size_t outbox = 64;                       // messages queued for sending at most
  // When set, a write that has not finished within it closes the socket at
  // once (no close handshake) and fails, and so does every later write.
  std::optional<std::chrono::milliseconds> write_timeout;
  // Serves the WebSocket until the connection ends, with what the route
  // found out (a PC's device id, a reservation). Dropped unused when the
  // upgrade does not happen; without one the WebSocket is closed at once.
  std::function<boost::asio::awaitable<void>(WsLink)> serve;
};

using Route = std::variant<Answer, Accept>;

// The service behind a listener: its one way in. route() is called on the
// connection's strand; a door is shared by every connection of its listener
// and lives as long as the last of them.
class Door {
 public:
  virtual ~Door() = default;

  // What to do with a request: an answer, or a WebSocket and what serves it.
  // May wait (for the store, on the blocking pool), never block.
  virtual boost::asio::awaitable<Route> route(Request request, Peer peer) = 0;
};

// The Origin rule, over every Origin header a request carries: none passes;
// otherwise each value must equal one of `allowed` byte for byte. A value
// holding a byte outside 0x20..0x7E and tab never passes, and neither do
// several headers of which one is not allowed.
bool origin_allowed(const std::vector<std::string>& allowed, std::span<const std::string_view> origins);

// A header value as a log line may show it: bytes outside 0x20..0x7E, and
// the backslash, written as \xNN.
std::string printable(std::string_view value);

}  // namespace lab::hub::net
