#pragma once

// Loopback clients for the hub's tests: plain HTTP, HTTP over TLS and the
// console WebSocket. Each operation runs on the client's own io_context
// under a deadline, so a test never hangs on a silent server.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace lab::hub::testing {

struct HttpAnswer {
  int status = 0;
  std::string connection;  // the "connection" header, empty when absent
  std::string allow;       // the "allow" header, empty when absent
  std::string server;      // the "server" header, empty when absent
  std::string body;
};

// Header fields a request carries besides "host".
using Headers = std::vector<std::pair<std::string, std::string>>;

// GET (or another method) on a plain TCP port of `host`; `version` 11 is
// HTTP/1.1, 10 HTTP/1.0.
std::optional<HttpAnswer> http_request(const std::string& host, std::uint16_t port, const std::string& target,
                                       const std::string& method = "GET", int version = 11,
                                       const Headers& headers = {});

struct TlsClientOptions {
  std::optional<std::string> ca_pem;  // verify the server against this CA (and its name) when set
  bool tls12_only = false;            // offer TLS 1.2 alone
  std::string host = "127.0.0.1";
  Headers headers;  // sent with the request
};

struct TlsAnswer {
  bool handshake_ok = false;
  std::string handshake_error;
  int tls_version = 0;                        // SSL_version of the connection
  bool certificate_requested = false;         // the server asked for a client certificate
  std::vector<std::uint8_t> server_cert_der;  // the certificate the server presented
  std::optional<HttpAnswer> http;             // the answer to GET target, when asked
};

// A TLS handshake with the server name "ploven-lab-hub", then GET target
// (none: the handshake alone).
TlsAnswer https_request(std::uint16_t port, std::optional<std::string> target, const TlsClientOptions& options);

// A raw TCP connection: send nothing and wait until the server closes it.
// Returns the time it took, or none when it stayed open past `limit`.
std::optional<std::chrono::milliseconds> wait_until_closed(const std::string& host, std::uint16_t port,
                                                           std::chrono::milliseconds limit);

// A raw TCP connection that sends `text` one byte at a time, a byte every
// `every`, and goes on sending until the server closes the connection: the
// time that took, or none when it stayed open past `limit`.
std::optional<std::chrono::milliseconds> trickle_until_closed(const std::string& host, std::uint16_t port,
                                                              std::string text, std::chrono::milliseconds every,
                                                              std::chrono::milliseconds limit);

// A TLS connection that finishes its handshake and then sends nothing: the
// time until the server closes it, or none when it stays open past `limit`.
std::optional<std::chrono::milliseconds> tls_wait_until_closed(const std::string& host, std::uint16_t port,
                                                               std::chrono::milliseconds limit);

// One WebSocket message as the client received it.
struct WsMessage {
  bool binary = false;
  std::string data;
};

// The close frame the server sent: its code and reason.
struct WsCloseFrame {
  std::uint16_t code = 0;
  std::string reason;
  bool operator==(const WsCloseFrame&) const = default;
};

// A WebSocket client on "/console". One reader runs for the life of the
// connection and keeps every message in order; each call waits (up to its
// limit) only for what it needs, so a call that times out loses nothing.
// Not thread-safe: use one client from one thread.
class WsClient {
 public:
  struct Impl;
  ~WsClient();

  // Connects and asks for the upgrade with the Origin header when given.
  static std::unique_ptr<WsClient> connect(const std::string& host, std::uint16_t port,
                                           std::optional<std::string> origin);
  // The same with one Origin header for each of `origins` (none for an
  // empty list).
  static std::unique_ptr<WsClient> connect(const std::string& host, std::uint16_t port,
                                           std::vector<std::string> origins);
  // The same over TLS 1.3 to a hub on 127.0.0.1, checking its certificate
  // against `ca_pem` and the name "ploven-lab-hub".
  static std::unique_ptr<WsClient> connect_tls(std::uint16_t port, std::string ca_pem,
                                               std::optional<std::string> origin);

  int status() const;              // 101, or the refusal's status (0 when no answer)
  std::string connection() const;  // the answer's "connection" header
  std::string server() const;      // the answer's "server" header, empty when absent
  // The next message, text or binary; none when the connection has ended
  // and everything received was taken, or after `limit`.
  std::optional<WsMessage> read_message(std::chrono::milliseconds limit = std::chrono::seconds(5));
  // The next message when it is a text; none for a binary message (which is
  // then taken), on a close, an error or after `limit`.
  std::optional<std::string> read_text(std::chrono::milliseconds limit = std::chrono::seconds(5));
  bool write_text(const std::string& text);
  bool write_binary(const std::string& bytes);
  // One binary message sent as frames of `fragment` bytes (the last may be
  // shorter); a message is otherwise one frame.
  bool write_binary_fragments(const std::string& bytes, std::size_t fragment);
  // True when the server ends the connection within `limit`; messages that
  // arrive meanwhile are dropped.
  bool closed_within(std::chrono::milliseconds limit);
  // True when nothing arrives and the connection stays open for `span`.
  bool quiet_for(std::chrono::milliseconds span);
  // True once the connection has ended (close frame, end of stream or error).
  bool ended() const;
  // The server's close frame, once one was received.
  std::optional<WsCloseFrame> close_frame() const;

 private:
  explicit WsClient(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace lab::hub::testing
