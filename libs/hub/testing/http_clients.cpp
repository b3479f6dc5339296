// The loopback clients' plain HTTP, HTTPS and raw TCP halves; the WebSocket
// client is in ws_client.cpp.
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <variant>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include "hub/testing/client_run.hpp"
#include "hub/testing/clients.hpp"
#include "security/lab_ca.hpp"

namespace lab::hub::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using detail::expect_hub_name;
using detail::run;
using detail::trust_lab;

namespace {

HttpAnswer to_answer(const http::response<http::string_body>& response) {
  HttpAnswer answer;
  answer.status = static_cast<int>(response.result_int());
  answer.connection = std::string(response[http::field::connection]);
  answer.allow = std::string(response[http::field::allow]);
  answer.server = std::string(response[http::field::server]);
  answer.body = response.body();
  return answer;
}

template <class Stream>
asio::awaitable<std::optional<HttpAnswer>> get_on(Stream& stream, std::string target, std::string method, int version,
                                                  Headers headers) {
  http::request<http::empty_body> request(http::string_to_verb(method), target, version);
  request.set(http::field::host, "127.0.0.1");
  for (const auto& [name, value] : headers) request.set(name, value);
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
                                                     std::string method, int version, Headers headers) {
  auto executor = co_await asio::this_coro::executor;
  tcp::socket socket(executor);
  auto [cec] = co_await socket.async_connect(tcp::endpoint(asio::ip::make_address(host), port),
                                             asio::as_tuple(asio::use_awaitable));
  if (cec) co_return std::nullopt;
  co_return co_await get_on(socket, std::move(target), std::move(method), version, std::move(headers));
}

// Where a connection keeps its TlsAnswer (Asio has the app data slot).
int answer_index() {
  static const int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  return index;
}

// Called by OpenSSL when the server asks for a client certificate; the
// client has none to give.
int note_certificate_request(SSL* ssl, X509**, EVP_PKEY**) {
  static_cast<TlsAnswer*>(SSL_get_ex_data(ssl, answer_index()))->certificate_requested = true;
  return 0;
}

asio::awaitable<TlsAnswer> tls_get(std::uint16_t port, std::optional<std::string> target, TlsClientOptions options) {
  TlsAnswer answer;
  ssl::context context(ssl::context::tls_client);
  SSL_CTX_set_client_cert_cb(context.native_handle(), note_certificate_request);
  SSL_CTX_set_min_proto_version(context.native_handle(), options.tls12_only ? TLS1_2_VERSION : TLS1_3_VERSION);
  SSL_CTX_set_max_proto_version(context.native_handle(), options.tls12_only ? TLS1_2_VERSION : TLS1_3_VERSION);
  if (options.ca_pem) {
    trust_lab(context, *options.ca_pem);
  } else {
    context.set_verify_mode(ssl::verify_none);
  }
  auto executor = co_await asio::this_coro::executor;
  beast::ssl_stream<beast::tcp_stream> stream(executor, context);
  SSL_set_tlsext_host_name(stream.native_handle(), security::kHubServerName.data());
  SSL_set_ex_data(stream.native_handle(), answer_index(), &answer);
  if (options.ca_pem) expect_hub_name(stream.native_handle());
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
    unsigned char* der = nullptr;
    const int size = i2d_X509(cert, &der);
    if (size > 0) answer.server_cert_der.assign(der, der + size);
    OPENSSL_free(der);
    X509_free(cert);
  }
  if (target) answer.http = co_await get_on(stream, *target, "GET", 11, options.headers);
  co_return answer;
}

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

asio::awaitable<std::chrono::milliseconds> trickle_on(std::string host, std::uint16_t port, std::string text,
                                                      std::chrono::milliseconds every) {
  using namespace asio::experimental::awaitable_operators;
  auto executor = co_await asio::this_coro::executor;
  tcp::socket socket(executor);
  auto [cec] = co_await socket.async_connect(tcp::endpoint(asio::ip::make_address(host), port),
                                             asio::as_tuple(asio::use_awaitable));
  const auto start = std::chrono::steady_clock::now();
  if (!cec && !text.empty()) {
    asio::steady_timer pause(executor);
    char byte = 0;
    for (std::size_t sent = 0;; ++sent) {
      auto [wec, written] = co_await asio::async_write(socket, asio::buffer(&text[sent % text.size()], 1),
                                                       asio::as_tuple(asio::use_awaitable));
      (void)written;
      if (wec) break;
      // Anything the server does (an answer, a close) ends the trickle.
      pause.expires_after(every);
      auto reading = socket.async_read_some(asio::buffer(&byte, 1), asio::as_tuple(asio::use_awaitable));
      auto waiting = pause.async_wait(asio::as_tuple(asio::use_awaitable));
      auto first = co_await (std::move(reading) || std::move(waiting));
      if (first.index() == 0) break;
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

std::optional<std::chrono::milliseconds> trickle_until_closed(const std::string& host, std::uint16_t port,
                                                              std::string text, std::chrono::milliseconds every,
                                                              std::chrono::milliseconds limit) {
  asio::io_context io;
  return run(io, trickle_on(host, port, std::move(text), every), limit);
}

std::optional<std::chrono::milliseconds> tls_wait_until_closed(const std::string& host, std::uint16_t port,
                                                               std::chrono::milliseconds limit) {
  asio::io_context io;
  return run(io, tls_read_until_closed(host, port), limit);
}

std::optional<HttpAnswer> http_request(const std::string& host, std::uint16_t port, const std::string& target,
                                       const std::string& method, int version, const Headers& headers) {
  asio::io_context io;
  auto answer = run(io, plain_get(host, port, target, method, version, headers));
  return answer ? *answer : std::nullopt;
}

TlsAnswer https_request(std::uint16_t port, std::optional<std::string> target, const TlsClientOptions& options) {
  asio::io_context io;
  return run(io, tls_get(port, std::move(target), options)).value_or(TlsAnswer{});
}

std::optional<std::chrono::milliseconds> wait_until_closed(const std::string& host, std::uint16_t port,
                                                           std::chrono::milliseconds limit) {
  asio::io_context io;
  return run(io, read_until_closed(host, port), limit);
}

}  // namespace lab::hub::testing
