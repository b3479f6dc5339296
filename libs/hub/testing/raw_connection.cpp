/*
 * Speaks to a server over a bare blocking socket, optionally through OpenSSL, and picks HTTP
 * answers out of the bytes received. Reads go through read_some, which appends to received_ and
 * clears connected_ once the stream ends or fails. closed_within and read_answer loop over it with
 * one fixed end time, so many small reads cannot stretch the limit. Parsing is a separate function
 * that starts again from the first byte each time, which keeps no parser state between reads.
 */
#include "hub/testing/raw_connection.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>

namespace lab::hub::testing {
namespace {

using Clock = std::chrono::steady_clock;

// Every blocking call on the socket gives up after this long.
constexpr std::chrono::seconds kOperationLimit{5};

// inet_pton takes dotted literals and does no name lookup, so "localhost" gives none.
std::optional<sockaddr_in> ipv4_of(const std::string& host, std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  if (::inet_pton(AF_INET, host.c_str(), &address.sin_addr) != 1) return std::nullopt;
  return address;
}

// On Linux the send timeout also bounds connect(), so set this before connecting.
void set_timeouts(int fd) {
  timeval limit{.tv_sec = kOperationLimit.count(), .tv_usec = 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
}

// The four-iterator std::equal is false for different lengths. The casts are needed because
// tolower is undefined for negative char values.
bool same_letters(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
  });
}

}  // namespace

// Never returns null: a step that fails returns the object with connected_ still false, and its
// destructor releases whatever was made so far.
std::unique_ptr<RawConnection> RawConnection::connect(const std::string& host, std::uint16_t port, Transport transport,
                                                      const std::optional<std::string>& source) {
  std::unique_ptr<RawConnection> connection(new RawConnection());
  auto target = ipv4_of(host, port);
  if (!target) return connection;
  connection->fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
  if (connection->fd_ < 0) return connection;
  set_timeouts(connection->fd_);
  if (source) {
    // Port 0 leaves the source port to the kernel. The bind has to come before connect(), which
    // would otherwise choose the source address itself.
    auto from = ipv4_of(*source, 0);
    if (!from || ::bind(connection->fd_, reinterpret_cast<const sockaddr*>(&*from), sizeof *from) != 0)
      return connection;
  }
  if (::connect(connection->fd_, reinterpret_cast<const sockaddr*>(&*target), sizeof *target) != 0) return connection;
  if (transport == Transport::tls) {
    connection->context_ = SSL_CTX_new(TLS_client_method());
    if (connection->context_ == nullptr) return connection;
    SSL_CTX_set_min_proto_version(connection->context_, TLS1_3_VERSION);
    SSL_CTX_set_verify(connection->context_, SSL_VERIFY_NONE, nullptr);
    connection->ssl_ = SSL_new(connection->context_);
    if (connection->ssl_ == nullptr) return connection;
    // The SSL object does not take ownership of the descriptor set this way, so the destructor
    // closes it separately.
    SSL_set_fd(connection->ssl_, connection->fd_);
    SSL_set_tlsext_host_name(connection->ssl_, "ploven-lab-hub");
    if (SSL_connect(connection->ssl_) != 1) return connection;
  }
  // Set last, so over TLS it also means that the handshake succeeded.
  connection->connected_ = true;
  return connection;
}

// No SSL_shutdown is made, so a TLS server sees the TCP stream end without a close_notify.
RawConnection::~RawConnection() {
  if (ssl_ != nullptr) SSL_free(ssl_);
  if (context_ != nullptr) SSL_CTX_free(context_);
  if (fd_ >= 0) ::close(fd_);
}

// Loops because one write may take just part of the bytes. A failure leaves connected_ unchanged,
// so an answer the server sent before refusing more can still be read.
bool RawConnection::send(std::string_view bytes) {
  if (!connected_) return false;
  while (!bytes.empty()) {
    // MSG_NOSIGNAL makes a plain send to a closed peer return an error instead of raising SIGPIPE,
    // which would kill the test process.
    const long sent = ssl_ != nullptr ? SSL_write(ssl_, bytes.data(), static_cast<int>(bytes.size()))
                                      : ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

RawConnection::Read RawConnection::read_some(Clock::time_point end) {
  char buffer[4096];
  for (;;) {
    // Bytes that OpenSSL has already decrypted no longer make the socket readable, so polling then
    // could time out with data at hand.
    if (ssl_ == nullptr || SSL_pending(ssl_) == 0) {
      // A limit already past still takes what has arrived.
      const auto left = std::max(std::chrono::milliseconds(0),
                                 std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()));
      pollfd wanted{.fd = fd_, .events = POLLIN, .revents = 0};
      const int ready = ::poll(&wanted, 1, static_cast<int>(left.count()));
      // An interrupted poll starts over with the time left computed again from `end`, so signals
      // do not extend the wait.
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) return Read::timed_out;
    }
    const long read = ssl_ != nullptr ? SSL_read(ssl_, buffer, sizeof buffer) : ::recv(fd_, buffer, sizeof buffer, 0);
    if (read > 0) {
      received_.append(buffer, static_cast<std::size_t>(read));
      return Read::data;
    }
    // The socket had something to read but no application data came of it yet, so the wait goes on
    // under the same end time.
    if (ssl_ != nullptr && SSL_get_error(ssl_, static_cast<int>(read)) == SSL_ERROR_WANT_READ) continue;
    if (ssl_ == nullptr && read < 0 && errno == EINTR) continue;
    // An orderly end and an error such as a reset both count as closed.
    connected_ = false;
    return Read::closed;
  }
}

bool RawConnection::closed_within(std::chrono::milliseconds limit) {
  const auto end = Clock::now() + limit;
  while (connected_) {
    if (read_some(end) == Read::timed_out) return false;
  }
  return true;
}

// received_ is not consumed, so a second call on the same connection starts from the same first
// answer.
std::optional<HttpAnswer> RawConnection::read_answer(std::chrono::milliseconds limit) {
  const auto end = Clock::now() + limit;
  for (;;) {
    // Starts at 0 each round, so an answer without a content-length is whole, with an empty body,
    // as soon as its head is in. With a length of 5, "hel" keeps reading and "hello!" is cut to
    // "hello".
    std::size_t content_length = 0;
    if (auto answer = read_http_answer(received_, &content_length)) {
      // Whole once the body its content-length names is in.
      if (answer->body.size() >= content_length) {
        answer->body.resize(content_length);
        return answer;
      }
    }
    // On a timeout or a closed connection the caller gets what there is: a body that may be short,
    // or none without a whole head.
    if (!connected_ || read_some(end) != Read::data) return read_http_answer(received_);
  }
}

std::optional<HttpAnswer> read_http_answer(std::string_view raw, std::size_t* content_length) {
  const auto head_end = raw.find("\r\n\r\n");
  if (head_end == std::string_view::npos) return std::nullopt;
  // Keeps the line break of the last header, so each line in the loop below ends in one and find
  // cannot fail. For "HTTP/1.1 200 OK", "Allow: GET" and the blank line, head_end is 27 and the
  // head is 29 characters.
  std::string_view head = raw.substr(0, head_end + 2);
  const auto line_end = head.find("\r\n");
  const std::string_view status_line = head.substr(0, line_end);
  // "HTTP/1.1 400 Bad Request"
  const auto space = status_line.find(' ');
  if (!status_line.starts_with("HTTP/") || space == std::string_view::npos) return std::nullopt;
  HttpAnswer answer;
  const auto digits = status_line.substr(space + 1, 3);
  const auto [rest, error] = std::from_chars(digits.data(), digits.data() + digits.size(), answer.status);
  // All the characters taken must be digits: "400" passes, while "4x0" stops at the x and gives
  // none.
  if (error != std::errc{} || rest != digits.data() + digits.size()) return std::nullopt;
  head.remove_prefix(line_end + 2);
  while (!head.empty()) {
    const auto end = head.find("\r\n");
    const std::string_view line = head.substr(0, end);
    head.remove_prefix(end + 2);
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string_view name = line.substr(0, colon);
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    // A header that appears twice keeps its last value.
    if (same_letters(name, "connection")) answer.connection = std::string(value);
    if (same_letters(name, "allow")) answer.allow = std::string(value);
    if (same_letters(name, "server")) answer.server = std::string(value);
    // from_chars leaves the target untouched when the value is no number, so the caller must set
    // it to 0 beforehand.
    if (same_letters(name, "content-length") && content_length != nullptr) {
      (void)std::from_chars(value.data(), value.data() + value.size(), *content_length);
    }
  }
  answer.body = std::string(raw.substr(head_end + 4));
  return answer;
}

// `limit` covers the reading alone; connecting and sending are bounded by the socket timeouts.
// None can mean a failed connection, a refused send or no whole head.
std::optional<HttpAnswer> raw_http_exchange(std::uint16_t port, std::string_view request, Transport transport,
                                            std::chrono::milliseconds limit) {
  auto connection = RawConnection::connect("127.0.0.1", port, transport);
  if (!connection->connected() || !connection->send(request)) return std::nullopt;
  return connection->read_answer(limit);
}

}  // namespace lab::hub::testing
