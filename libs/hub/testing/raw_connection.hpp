#pragma once

// A raw loopback connection for the tests that send what no well-behaved
// client would: bytes as given, from a chosen source address, over plain
// TCP or TLS 1.3. Blocking, one thread; every wait has a limit.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "hub/testing/clients.hpp"

typedef struct ssl_ctx_st SSL_CTX;
typedef struct ssl_st SSL;

namespace lab::hub::testing {

enum class Transport : std::uint8_t { plain, tls };

class RawConnection {
 public:
  // Connects to `host`:`port` (an IPv4 literal), from `source` when given
  // (another loopback address such as "127.0.0.2"; the port is the
  // kernel's). Over TLS the handshake is made too, without checking the
  // server. Check connected() before use.
  static std::unique_ptr<RawConnection> connect(const std::string& host, std::uint16_t port,
                                                Transport transport = Transport::plain,
                                                const std::optional<std::string>& source = std::nullopt);
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;
  ~RawConnection();

  bool connected() const { return connected_; }
  // Sends every byte; false when the connection refused them.
  bool send(std::string_view bytes);
  // Reads until the server ends the connection; true when it did within
  // `limit`. What arrived meanwhile is kept in received().
  bool closed_within(std::chrono::milliseconds limit);
  // Reads until an HTTP answer is whole (its head and the body its
  // content-length names) or the connection ends: the answer, or none when
  // no whole head came within `limit`.
  std::optional<HttpAnswer> read_answer(std::chrono::milliseconds limit);
  const std::string& received() const { return received_; }

 private:
  enum class Read : std::uint8_t { data, closed, timed_out };
  RawConnection() = default;
  Read read_some(std::chrono::steady_clock::time_point end);
  int fd_ = -1;
  SSL_CTX* context_ = nullptr;
  SSL* ssl_ = nullptr;
  bool connected_ = false;
  std::string received_;
};

// The status and the "connection", "allow" and "server" headers of an HTTP
// answer as received, its body all that follows the head, and its
// content-length when asked for (0 when it names none); none when `raw`
// holds no whole head.
std::optional<HttpAnswer> read_http_answer(std::string_view raw, std::size_t* content_length = nullptr);

// Sends `request` on a new connection to 127.0.0.1 and reads its answer
// (see read_answer).
std::optional<HttpAnswer> raw_http_exchange(std::uint16_t port, std::string_view request, Transport transport,
                                            std::chrono::milliseconds limit = std::chrono::seconds(5));

}  // namespace lab::hub::testing
