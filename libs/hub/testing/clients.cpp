/*
 * Blocking HTTP, TLS and WebSocket clients built on Asio coroutines. A public call that does
 * network work creates a coroutine and gives it to run, which drives an io_context on the calling
 * thread until the coroutine ends or the time is up. Inside the coroutines, as_tuple turns network
 * errors into values, which become none, false or an error text. The HTTP and timing calls use an
 * io_context of their own, while WsClient keeps one in Impl so that its connection lasts from one
 * call to the next.
 */
#include "hub/testing/clients.hpp"

#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <future>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>

namespace lab::hub::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;

namespace {

constexpr std::chrono::seconds kDeadline{5};

// Runs one coroutine on `io` until it finishes or the deadline passes.
template <class T>
std::optional<T> run(asio::io_context& io, asio::awaitable<T> task, std::chrono::milliseconds limit = kDeadline) {
  // Needed for an io_context that has run before: once it has stopped or run out of work, run_for
  // would return at once without this.
  io.restart();
  auto future = asio::co_spawn(io, std::move(task), asio::use_future);
  io.run_for(limit);
  // run_for returns nothing about the task itself, so a zero wait on the future tells a finished
  // coroutine from one that ran out of time. Calling get() on an unfinished one would block
  // forever, as nothing drives io any more.
  if (future.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
    io.stop();
    return std::nullopt;
  }
  // An exception from the coroutine, such as make_address on a malformed address, also ends as
  // none, so callers can't tell it from a missed deadline.
  try {
    return future.get();
  } catch (...) {
    return std::nullopt;
  }
}

HttpAnswer to_answer(const http::response<http::string_body>& response) {
  HttpAnswer answer;
  answer.status = static_cast<int>(response.result_int());
  answer.connection = std::string(response[http::field::connection]);
  answer.body = response.body();
  return answer;
}

// Sends one request without a body and reads the whole response. It is a template so that the
// plain socket and the TLS stream share it. The 11 is Beast's form of HTTP/1.1. A failed write or
// read gives none, while an error status such as 404 is still an answer.
template <class Stream>
asio::awaitable<std::optional<HttpAnswer>> get_on(Stream& stream, std::string target, std::string method) {
  http::request<http::empty_body> request(http::string_to_verb(method), target, 11);
  request.set(http::field::host, "127.0.0.1");
  auto [wec, written] = co_await http::async_write(stream, request, asio::as_tuple(asio::use_awaitable));
  (void)written;
  if (wec) co_return std::nullopt;
  beast::flat_buffer buffer;
  http::response<http::string_body> response;
  auto [rec, read] = co_await http::async_read(stream, buffer, response, asio::as_tuple(asio::use_awaitable));
  (void)read;
  if (rec) co_return std::nullopt;
  co_return to_answer(response);
}

asio::awaitable<std::optional<HttpAnswer>> plain_get(std::string host, std::uint16_t port, std::string target,
                                                     std::string method) {
  auto executor = co_await asio::this_coro::executor;
  tcp::socket socket(executor);
  auto [cec] = co_await socket.async_connect(tcp::endpoint(asio::ip::make_address(host), port),
                                             asio::as_tuple(asio::use_awaitable));
  if (cec) co_return std::nullopt;
  co_return co_await get_on(socket, std::move(target), std::move(method));
}

// Connects, shakes hands and, when a target is given, sends one GET on the same stream. A failed
// TCP connect is reported in handshake_error too, with handshake_ok left unset. Without a target
// the answer describes the handshake alone.
asio::awaitable<TlsAnswer> tls_get(std::uint16_t port, std::optional<std::string> target, TlsClientOptions options) {
  TlsAnswer answer;
  ssl::context context(ssl::context::tls_client);
  // Minimum and maximum are set to the same version, so the handshake fails instead of settling on
  // another one.
  SSL_CTX_set_min_proto_version(context.native_handle(), options.tls12_only ? TLS1_2_VERSION : TLS1_3_VERSION);
  SSL_CTX_set_max_proto_version(context.native_handle(), options.tls12_only ? TLS1_2_VERSION : TLS1_3_VERSION);
  if (options.ca_pem) {
    context.add_certificate_authority(asio::buffer(*options.ca_pem));
    context.set_verify_mode(ssl::verify_peer);
  } else {
    // Without a CA any certificate is accepted, so a test can still complete the handshake and
    // look at the certificate.
    context.set_verify_mode(ssl::verify_none);
  }
  auto executor = co_await asio::this_coro::executor;
  beast::ssl_stream<beast::tcp_stream> stream(executor, context);
  // Sent as SNI. The connection goes to an IP address, so the name has to be set separately from
  // options.host.
  SSL_set_tlsext_host_name(stream.native_handle(), "ploven-lab-hub");
  if (options.ca_pem) {
    SSL_set1_host(stream.native_handle(), "ploven-lab-hub");
    // The name must then appear among the certificate's subject alternative names; the subject's
    // common name is not used as a fallback.
    SSL_set_hostflags(stream.native_handle(), X509_CHECK_FLAG_NEVER_CHECK_SUBJECT);
  }
  auto [cec] = co_await beast::get_lowest_layer(stream).async_connect(
      tcp::endpoint(asio::ip::make_address(options.host), port), asio::as_tuple(asio::use_awaitable));
  if (cec) {
    answer.handshake_error = cec.message();
    co_return answer;
  }
  auto [hec] = co_await stream.async_handshake(ssl::stream_base::client, asio::as_tuple(asio::use_awaitable));
  if (hec) {
    answer.handshake_error = hec.message();
    co_return answer;
  }
  answer.handshake_ok = true;
  answer.tls_version = SSL_version(stream.native_handle());
  if (X509* cert = SSL_get1_peer_certificate(stream.native_handle())) {
    // With a null pointer i2d_X509 allocates the buffer itself, so it is released with
    // OPENSSL_free. The get1 call above took a reference of its own, which X509_free gives back.
    unsigned char* der = nullptr;
    const int size = i2d_X509(cert, &der);
    if (size > 0) answer.server_cert_der.assign(der, der + size);
    OPENSSL_free(der);
    X509_free(cert);
  }
  if (target) answer.http = co_await get_on(stream, *target, "GET");
  co_return answer;
}

// Sends nothing and measures how long the peer keeps an idle connection open. Bytes received are
// thrown away, and the first read error, end of stream included, counts as the close. Time starts
// after the connect attempt, so a refused connect gives about 0 ms, not none.
asio::awaitable<std::chrono::milliseconds> read_until_closed(std::string host, std::uint16_t port) {
  auto executor = co_await asio::this_coro::executor;
  tcp::socket socket(executor);
  auto [cec] = co_await socket.async_connect(tcp::endpoint(asio::ip::make_address(host), port),
                                             asio::as_tuple(asio::use_awaitable));
  const auto start = std::chrono::steady_clock::now();
  if (!cec) {
    char byte = 0;
    for (;;) {
      auto [rec, size] = co_await socket.async_read_some(asio::buffer(&byte, 1), asio::as_tuple(asio::use_awaitable));
      (void)size;
      if (rec) break;
    }
  }
  co_return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
}

asio::awaitable<std::chrono::milliseconds> tls_read_until_closed(std::string host, std::uint16_t port) {
  ssl::context context(ssl::context::tls_client);
  SSL_CTX_set_min_proto_version(context.native_handle(), TLS1_3_VERSION);
  context.set_verify_mode(ssl::verify_none);
  auto executor = co_await asio::this_coro::executor;
  beast::ssl_stream<beast::tcp_stream> stream(executor, context);
  auto [cec] = co_await beast::get_lowest_layer(stream).async_connect(tcp::endpoint(asio::ip::make_address(host), port),
                                                                      asio::as_tuple(asio::use_awaitable));
  // Taken before the handshake, so the result includes the handshake's time. If the handshake
  // fails, the read loop is skipped and the time up to that failure is returned.
  const auto start = std::chrono::steady_clock::now();
  if (!cec) {
    auto [hec] = co_await stream.async_handshake(ssl::stream_base::client, asio::as_tuple(asio::use_awaitable));
    char byte = 0;
    while (!hec) {
      auto [rec, size] = co_await stream.async_read_some(asio::buffer(&byte, 1), asio::as_tuple(asio::use_awaitable));
      (void)size;
      if (rec) break;
    }
  }
  co_return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
}

}  // namespace

// None means that the connection was still open when `limit` passed, or that the coroutine threw.
// The limit also covers connecting, which the returned time leaves out.
std::optional<std::chrono::milliseconds> tls_wait_until_closed(const std::string& host, std::uint16_t port,
                                                               std::chrono::milliseconds limit) {
  asio::io_context io;
  return run(io, tls_read_until_closed(host, port), limit);
}

std::optional<HttpAnswer> http_request(const std::string& host, std::uint16_t port, const std::string& target,
                                       const std::string& method) {
  asio::io_context io;
  auto answer = run(io, plain_get(host, port, target, method));
  // Unwraps two layers: the outer optional is empty on a deadline or exception, the inner one on a
  // network error. Both become none.
  return answer ? *answer : std::nullopt;
}

TlsAnswer https_request(std::uint16_t port, std::optional<std::string> target, const TlsClientOptions& options) {
  asio::io_context io;
  // The answer under construction lives in the coroutine, so a deadline loses it whole: if the
  // handshake succeeds but no HTTP response comes in time, the caller gets a default TlsAnswer.
  return run(io, tls_get(port, std::move(target), options)).value_or(TlsAnswer{});
}

std::optional<std::chrono::milliseconds> wait_until_closed(const std::string& host, std::uint16_t port,
                                                           std::chrono::milliseconds limit) {
  asio::io_context io;
  return run(io, read_until_closed(host, port), limit);
}

// What a connection needs between calls. io is declared before ws because ws is built on it and
// has to be destroyed first.
struct WsClient::Impl {
  asio::io_context io;
  websocket::stream<beast::tcp_stream> ws{io};
  int status = 0;
  std::string connection;
};

WsClient::WsClient(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
WsClient::~WsClient() = default;

namespace {

asio::awaitable<bool> ws_connect(WsClient::Impl* impl, std::string host, std::uint16_t port,
                                 std::optional<std::string> origin) {
  auto [cec] = co_await beast::get_lowest_layer(impl->ws).async_connect(
      tcp::endpoint(asio::ip::make_address(host), port), asio::as_tuple(asio::use_awaitable));
  if (cec) co_return false;
  // The decorator has to be set before the handshake, as it edits the upgrade request while that
  // is being built.
  if (origin) {
    impl->ws.set_option(websocket::stream_base::decorator(
        [value = *origin](websocket::request_type& request) { request.set(http::field::origin, value); }));
  }
  websocket::response_type response;
  auto [hec] = co_await impl->ws.async_handshake(response, host + ":" + std::to_string(port), "/console",
                                                 asio::as_tuple(asio::use_awaitable));
  // Stored before the result is looked at, so that when the server refuses the upgrade, its HTTP
  // status and Connection header can still be read.
  impl->status = static_cast<int>(response.result_int());
  impl->connection = std::string(response[http::field::connection]);
  co_return !hec;
}

asio::awaitable<std::optional<std::string>> ws_read(WsClient::Impl* impl) {
  beast::flat_buffer buffer;
  auto [ec, size] = co_await impl->ws.async_read(buffer, asio::as_tuple(asio::use_awaitable));
  (void)size;
  if (ec) co_return std::nullopt;
  co_return beast::buffers_to_string(buffer.data());
}

asio::awaitable<bool> ws_write(WsClient::Impl* impl, std::string text) {
  impl->ws.text(true);
  auto [ec, size] = co_await impl->ws.async_write(asio::buffer(text), asio::as_tuple(asio::use_awaitable));
  (void)size;
  co_return !ec;
}

// Reads and discards messages until a read fails, whether by a close frame or a dropped
// connection. Consuming after each read keeps the buffer from growing with the messages.
asio::awaitable<bool> ws_wait_close(WsClient::Impl* impl) {
  beast::flat_buffer buffer;
  for (;;) {
    auto [ec, size] = co_await impl->ws.async_read(buffer, asio::as_tuple(asio::use_awaitable));
    buffer.consume(size);
    if (ec) co_return true;
  }
}

}  // namespace

// Returns a client even when the connection or upgrade failed, since run's result is not used.
// After a failed TCP connect status() is still 0.
std::unique_ptr<WsClient> WsClient::connect(const std::string& host, std::uint16_t port,
                                            std::optional<std::string> origin) {
  auto impl = std::make_unique<Impl>();
  auto* raw = impl.get();
  run(raw->io, ws_connect(raw, host, port, std::move(origin)));
  return std::unique_ptr<WsClient>(new WsClient(std::move(impl)));
}

int WsClient::status() const {
  return impl_->status;
}
std::string WsClient::connection() const {
  return impl_->connection;
}

// None stands for both a closed connection and no message within `limit`; closed_within tells the
// two apart.
std::optional<std::string> WsClient::read_text(std::chrono::milliseconds limit) {
  auto text = run(impl_->io, ws_read(impl_.get()), limit);
  return text ? *text : std::nullopt;
}

bool WsClient::write_text(const std::string& text) {
  return run(impl_->io, ws_write(impl_.get(), text)).value_or(false);
}

// False means the connection was still open at the limit. Messages that arrive meanwhile are lost
// to later read_text calls.
bool WsClient::closed_within(std::chrono::milliseconds limit) {
  return run(impl_->io, ws_wait_close(impl_.get()), limit).value_or(false);
}

}  // namespace lab::hub::testing
