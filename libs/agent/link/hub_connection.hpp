#pragma once

// The agent's WebSocket connections to its hub: "/agent", "/pair" and the
// downloads. connect_hub opens one; a HubConnection then reads and writes
// it. Beast stays inside link.cpp.

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "base/error.hpp"
#include "protocol/agent_message.hpp"
#include "protocol/pairing_message.hpp"
#include "security/tls.hpp"

namespace lab::agent::link {

// Why connect_hub failed. A refused upgrade keeps the hub's answer, so
// callers can tell 403, 404 and 429 apart.
struct ConnectError {
  Error error;                                               // with its causes; see connect_hub for the texts
  std::optional<std::uint16_t> status;                       // the HTTP status of a refused upgrade
  std::string body;                                          // the refusal's body
  std::vector<std::pair<std::string, std::string>> headers;  // the refusal's headers, names in lower case

  // The value of a header of the refusal; empty when absent.
  std::string header(std::string_view name) const;
};

struct ConnectOptions {
  // The limit of each of the three steps.
  std::chrono::milliseconds step_timeout{10'000};
  // Extra headers of the upgrade request (a test's Origin).
  std::vector<std::pair<std::string, std::string>> headers;
};

// One thing read from the hub.
struct HubFrame {
  enum class Kind : std::uint8_t { text, binary, ping, pong, close };
  Kind kind = Kind::text;
  std::string data;  // the message, or a ping's or pong's payload, or a close frame's reason
  // A close frame's code; none when it carried none.
  std::optional<std::uint16_t> close_code;
};

// An open WebSocket to the hub. A reader task reads the stream and feeds a
// channel, so a caller may wait on read() together with a timer and drop the
// wait without harm. Pings and pongs are reported as they arrive (the
// WebSocket layer answers pings itself). Call every member from coroutines
// on the executor connect_hub was given (a strand when its io_context runs on
// several threads); at most one write at a time. Dropping it closes the
// socket without a close frame.
class HubConnection {
 public:
  struct Impl;
  explicit HubConnection(std::shared_ptr<Impl> impl);
  HubConnection(HubConnection&&) noexcept;
  HubConnection& operator=(HubConnection&&) noexcept;
  ~HubConnection();

  // The next frame. After a close frame, and when the connection drops
  // without one, fails with Errc::closed; a read error (a message over the
  // size limit, a broken TLS stream) fails with Errc::io.
  boost::asio::awaitable<Result<HubFrame>> read();

  // Each sends one message and completes when it is written out.
  boost::asio::awaitable<Result<>> send_agent_message(const protocol::AgentMessage& message);
  boost::asio::awaitable<Result<>> send_pair_request(const protocol::PairRequest& request);
  boost::asio::awaitable<Result<>> send_text(std::string text);
  boost::asio::awaitable<Result<>> send_binary(std::string bytes);
  boost::asio::awaitable<Result<>> ping(std::string payload = {});
  // Sends a close frame (1000 unless told otherwise); reads may follow
  // until the hub's close frame.
  boost::asio::awaitable<Result<>> close(std::uint16_t code = 1000, std::string reason = {});

  // From now on a send, ping or close that has not finished within `limit`
  // closes the socket and fails with Errc::timeout, "the hub stopped
  // answering": a hub that stops reading must not hold the agent for ever.
  void set_send_limit(std::chrono::milliseconds limit);

 private:
  std::shared_ptr<Impl> impl_;
};

// Opens "wss://<address><path>" in three steps, each within the step
// time-out (10 s):
//   1. TCP to `address` ("host:port", "[v6]:port"; the host's addresses are
//      tried in turn): "timed out reaching the hub" (Errc::timeout) or "could
//      not reach the hub at <address>" over the cause (Errc::io);
//   2. TLS as a client with the server name "ploven-lab-hub" and `tls`:
//      "timed out in TLS handshake" or "TLS handshake failed (is this the
//      right lab hub?)" over the cause (Errc::tls), also when the hub's
//      refusal of the PC's certificate (a TLS alert) arrives during step 3;
//   3. the WebSocket upgrade: "timed out opening the connection" or "the hub
//      refused the connection" over the cause (Errc::refused, with the
//      status when the hub answered with one).
boost::asio::awaitable<std::expected<HubConnection, ConnectError>> connect_hub(boost::asio::any_io_executor executor,
                                                                               std::string address, std::string path,
                                                                               security::TlsContext tls,
                                                                               ConnectOptions options = {});

}  // namespace lab::agent::link
