/*
 * Sends one HTTPS POST as a chain of awaited steps: split the URL, set up TLS, resolve, connect,
 * shake hands, write, read the answer's header. The first step that fails ends the coroutine with
 * an error for that stage; the asynchronous calls use as_tuple, so their failures come back as
 * values to test and not as exceptions. One absolute deadline is shared by the resolve timer and
 * the stream, so time spent early is taken from the later steps. Nothing is kept between calls:
 * context, resolver and stream are built anew and end with the coroutine.
 */
#include "hub/net/report_client.hpp"

#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <variant>

#include <fmt/format.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/url/parse.hpp>

namespace lab::hub::net {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using namespace asio::experimental::awaitable_operators;
using boost::system::error_code;

// Why a handshake failed: OpenSSL's verification result when the server's
// certificate did not pass ("unable to get local issuer certificate",
// "hostname mismatch"), else the error itself.
std::string handshake_cause(SSL* ssl, const error_code& ec) {
  // The result stays X509_V_OK when the handshake broke off before a certificate was judged, so a
  // reset or a protocol mismatch falls through to the text of `ec`.
  const long verified = SSL_get_verify_result(ssl);
  if (verified != X509_V_OK)
    return fmt::format("certificate not accepted: {}", X509_verify_cert_error_string(verified));
  return ec.message();
}

template <class View>
std::string text_of(const View& view) {
  return std::string(view.data(), view.size());
}

// Gives a bare Error, which callers wrap in std::unexpected; `stage` tells which step used up the
// shared time.
Error timed_out(std::chrono::milliseconds timeout, std::string_view stage) {
  return Error(Errc::timeout, fmt::format("no answer within {} ms ({})", timeout.count(), stage));
}

}  // namespace

asio::awaitable<Result<unsigned>> https_post(HttpsPost post) {
  auto parsed = boost::urls::parse_absolute_uri(post.url);
  if (!parsed || parsed->scheme_id() != boost::urls::scheme::https || !parsed->has_authority() ||
      parsed->encoded_host().empty())
    co_return fail(Errc::invalid_input, "unusable URL: not an absolute https URL with a host");
  // A view into post.url, which lives in the coroutine's frame: post.url must not be moved or
  // changed while `url` is in use. Only post.body is moved out below.
  const boost::urls::url_view url = *parsed;
  // Without the brackets of an IPv6 literal, the form that the resolver and the certificate check
  // take. The Host field further down uses the encoded form, which keeps brackets and an explicit
  // port.
  const std::string host = url.host_address();
  const bool address_literal =
      url.host_type() == boost::urls::host_type::ipv4 || url.host_type() == boost::urls::host_type::ipv6;
  const std::string port = url.has_port() ? text_of(url.port()) : std::string("443");
  std::string target = text_of(url.encoded_path());
  // A request line needs a path: a URL with neither path nor query gives "/", path "/in" with
  // query "a=1" gives "/in?a=1", and the query alone gives "/?a=1". A fragment is not sent.
  if (target.empty()) target = "/";
  if (url.has_query()) target += "?" + text_of(url.encoded_query());

  SSL_CTX* raw = SSL_CTX_new(TLS_client_method());
  if (raw == nullptr) co_return fail(Errc::internal, "could not set up the HTTPS client");
  // The context takes ownership of `raw` and frees it; `raw` is only borrowed from here on.
  asio::ssl::context context(raw);
  error_code ec;
  context.set_default_verify_paths(ec);
  if (ec) co_return fail(Errc::internal, "could not set up the HTTPS client: " + ec.message());
  // Without this a client handshake succeeds whatever certificate the server shows.
  context.set_verify_mode(asio::ssl::verify_peer);
  SSL_CTX_set_min_proto_version(raw, TLS1_2_VERSION);
  SSL_CTX_set1_groups_list(raw, "X25519:P-256");

  const auto executor = co_await asio::this_coro::executor;
  const auto deadline = std::chrono::steady_clock::now() + post.timeout;

  tcp::resolver resolver(executor);
  asio::steady_timer timer(executor, deadline);
  auto resolving = resolver.async_resolve(host, port, asio::as_tuple(asio::use_awaitable));
  auto waiting = timer.async_wait(asio::as_tuple(asio::use_awaitable));
  // Index 0 is the resolver, 1 the timer. as_tuple matters here: `||` waits for the first success,
  // so a resolve error thrown as an exception would leave it waiting for the timer and be reported
  // as a timeout.
  auto resolved = co_await (std::move(resolving) || std::move(waiting));
  if (resolved.index() == 1) co_return std::unexpected(timed_out(post.timeout, "resolving the host"));
  auto [resolve_error, endpoints] = std::get<0>(std::move(resolved));
  if (resolve_error) co_return fail(Errc::io, fmt::format("could not resolve {}: {}", host, resolve_error.message()));

  beast::ssl_stream<beast::tcp_stream> stream(executor, context);
  SSL* ssl = stream.native_handle();
  if (address_literal) {
    // No SNI for an address; the certificate must name the address itself.
    X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), host.c_str());
  } else {
    // The names must be set before the handshake, which sends the one and checks the certificate
    // against the other.
    SSL_set_tlsext_host_name(ssl, host.c_str());
    SSL_set1_host(ssl, host.c_str());
    SSL_set_hostflags(ssl, X509_CHECK_FLAG_NEVER_CHECK_SUBJECT);
  }
  auto& socket = beast::get_lowest_layer(stream);
  // One deadline for every step from here on.
  socket.expires_at(deadline);

  // Tries the resolved endpoints in turn until one connects, all under the same deadline.
  auto connecting = socket.async_connect(endpoints, asio::as_tuple(asio::use_awaitable));
  auto [connect_error, connected] = co_await std::move(connecting);
  (void)connected;
  if (connect_error == beast::error::timeout) co_return std::unexpected(timed_out(post.timeout, "connecting"));
  if (connect_error)
    co_return fail(Errc::io, fmt::format("could not connect to {}:{}: {}", host, port, connect_error.message()));

  auto shaking = stream.async_handshake(asio::ssl::stream_base::client, asio::as_tuple(asio::use_awaitable));
  auto [handshake_error] = co_await std::move(shaking);
  if (handshake_error == beast::error::timeout) co_return std::unexpected(timed_out(post.timeout, "TLS handshake"));
  if (handshake_error)
    co_return fail(Errc::tls,
                   fmt::format("TLS handshake with {} failed: {}", host, handshake_cause(ssl, handshake_error)));

  http::request<http::string_body> request{http::verb::post, target, 11};
  request.set(http::field::host, text_of(url.encoded_host_and_port()));
  // set() replaces a field of the same name: of two equal names in post.headers the last wins, and
  // a "host" entry there replaces the one set above.
  for (const auto& [name, value] : post.headers) request.set(name, value);
  request.body() = std::move(post.body);
  // Derives Content-Length from the body, so it has to follow the body's assignment.
  request.prepare_payload();
  auto writing = http::async_write(stream, request, asio::as_tuple(asio::use_awaitable));
  auto [write_error, written] = co_await std::move(writing);
  (void)written;
  if (write_error == beast::error::timeout) co_return std::unexpected(timed_out(post.timeout, "sending the report"));
  if (write_error) co_return fail(Errc::io, fmt::format("could not send the report: {}", write_error.message()));

  beast::flat_buffer buffer;
  // Only the header is read, so empty_body never meets the bytes of a body. Any status is a
  // successful result: a 500 is returned as 500, not as an error.
  http::response_parser<http::empty_body> parser;
  auto reading = http::async_read_header(stream, buffer, parser, asio::as_tuple(asio::use_awaitable));
  auto [read_error, read] = co_await std::move(reading);
  (void)read;
  if (read_error == beast::error::timeout) co_return std::unexpected(timed_out(post.timeout, "waiting for the answer"));
  if (read_error) co_return fail(Errc::io, fmt::format("no answer to the report: {}", read_error.message()));
  const unsigned status = parser.get().result_int();
  socket.close();
  co_return status;
}

}  // namespace lab::hub::net
