// The transport pieces both listeners share: WsLink, the TCP bind and the
// HTTP helpers.
#include "hub/net/transport.hpp"

#include <charconv>

#include <fmt/core.h>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

namespace lab::hub::net {

WsLink::WsLink(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
WsLink::WsLink(WsLink&&) noexcept = default;
// The link held so far is shut down before the other one is taken over. Without the self check,
// assigning a link to itself would shut down its own connection.
WsLink& WsLink::operator=(WsLink&& other) noexcept {
  if (this != &other) {
    if (impl_) impl_->shutdown();
    impl_ = std::move(other.impl_);
  }
  return *this;
}
// A moved-from link holds a null `impl_`, so only the link that still owns the connection shuts it
// down.
WsLink::~WsLink() {
  if (impl_) impl_->shutdown();
}

asio::awaitable<Result<WsFrame>> WsLink::read() {
  // The copy lives in the coroutine frame and keeps the Impl alive while the read is suspended,
  // even if this WsLink is moved from or destroyed meanwhile. The writes and close() do the same.
  auto impl = impl_;
  co_return co_await impl->read();
}

asio::awaitable<Result<>> WsLink::write_text(std::string text) {
  auto impl = impl_;
  co_return co_await impl->write(true, std::move(text));
}

asio::awaitable<Result<>> WsLink::write_binary(std::string bytes) {
  auto impl = impl_;
  co_return co_await impl->write(false, std::move(bytes));
}

asio::awaitable<Result<>> WsLink::close(std::uint16_t code, std::string reason) {
  auto impl = impl_;
  co_return co_await impl->close(code, std::move(reason));
}

TcpListener::TcpListener(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
TcpListener::TcpListener(TcpListener&&) noexcept = default;
TcpListener& TcpListener::operator=(TcpListener&&) noexcept = default;
TcpListener::~TcpListener() = default;

namespace {

struct HostPort {
  std::string host;
  std::string port;
};

// Splits at the last colon, or after the bracket for IPv6: "[::1]:80" gives "::1" and "80". The
// host is not checked here; bind() leaves that to the resolver.
Result<HostPort> split_address(std::string_view text) {
  std::string_view host;
  std::string_view port;
  if (text.starts_with('[')) {
    const auto close = text.find(']');
    // The size test comes before the index, so "[::1]" with nothing after the bracket is refused
    // without reading past the end.
    if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':')
      return fail(Errc::invalid_input, "invalid socket address");
    // In "[::1]:80" the bracket closes at index 4, so the host is 3 characters from index 1 and
    // the port starts at index 6.
    host = text.substr(1, close - 1);
    port = text.substr(close + 2);
  } else {
    const auto colon = text.rfind(':');
    if (colon == std::string_view::npos) return fail(Errc::invalid_input, "invalid socket address");
    host = text.substr(0, colon);
    port = text.substr(colon + 1);
  }
  // Parsed only as a check, since the text itself is returned. The 16-bit type makes "65536" fail
  // as out of range, and "80x" fails because parsing stops before the end. Port "0" passes.
  std::uint16_t number = 0;
  const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), number);
  if (port.empty() || ec != std::errc() || end != port.data() + port.size())
    return fail(Errc::invalid_input, "invalid port value");
  return HostPort{std::string(host), std::string(port)};
}

std::string endpoint_text(const tcp::endpoint& endpoint) {
  if (endpoint.address().is_v6()) return fmt::format("[{}]:{}", endpoint.address().to_string(), endpoint.port());
  return fmt::format("{}:{}", endpoint.address().to_string(), endpoint.port());
}

}  // namespace

// Tries the resolved addresses in order and returns the first that opens, binds and listens. If
// none does, the caller gets the error of the last one tried.
asio::awaitable<Result<TcpListener>> TcpListener::bind(asio::any_io_executor executor, std::string address_text) {
  auto parts = split_address(address_text);
  if (!parts) co_return std::unexpected(std::move(parts).error());
  tcp::resolver resolver(executor);
  auto [rec, results] = co_await resolver.async_resolve(parts->host, parts->port, tcp::resolver::numeric_service,
                                                        asio::as_tuple(asio::use_awaitable));
  if (rec) co_return fail(Errc::io, rec.message());
  std::optional<Error> last;
  for (const auto& entry : results) {
    tcp::acceptor acceptor(executor);
    boost::system::error_code ec;
    acceptor.open(entry.endpoint().protocol(), ec);
    // Each step runs only if those before it succeeded, so `ec` keeps the first failure. The
    // option has to be set before the bind to have an effect on it.
    if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec) acceptor.bind(entry.endpoint(), ec);
    if (!ec) acceptor.listen(tcp::socket::max_listen_connections, ec);
    if (!ec) co_return TcpListener(std::make_unique<Impl>(std::move(acceptor)));
    last = Error(Errc::io, ec.message());
  }
  if (!last) co_return fail(Errc::io, "could not resolve to any address");
  co_return std::unexpected(std::move(*last));
}

// Asks the socket instead of repeating the configured text, so a listener bound to port 0 reports
// the port the system picked.
Result<std::string> TcpListener::local_address() const {
  boost::system::error_code ec;
  auto endpoint = impl_->acceptor.local_endpoint(ec);
  if (ec) return fail(Errc::io, ec.message());
  return endpoint_text(endpoint);
}

Result<std::uint16_t> TcpListener::local_port() const {
  boost::system::error_code ec;
  auto endpoint = impl_->acceptor.local_endpoint(ec);
  if (ec) return fail(Errc::io, ec.message());
  return endpoint.port();
}

bool TcpListener::bound_to_loopback() const {
  boost::system::error_code ec;
  auto endpoint = impl_->acceptor.local_endpoint(ec);
  // An endpoint that cannot be read counts as not loopback.
  return !ec && is_loopback(detail::to_ip(endpoint.address()));
}

namespace detail {

// Returns a socket, or nullopt once `stop` wins; accept errors are logged and retried, never
// returned. Both references must outlive the coroutine.
asio::awaitable<std::optional<tcp::socket>> accept_next(tcp::acceptor& acceptor, StopSignal& stop,
                                                        const log::Logger& log, std::string_view port) {
  using namespace asio::experimental::awaitable_operators;
  const auto executor = acceptor.get_executor();
  for (;;) {
    // Each accepted socket gets a strand of its own, on which the serve loops then spawn its
    // connection. as_tuple makes a failed accept an ordinary result, so it ends the wait and
    // reaches the check below.
    auto next = co_await (acceptor.async_accept(asio::make_strand(executor), asio::as_tuple(asio::use_awaitable)) ||
                          stop.wait());
    if (next.index() == 1) co_return std::nullopt;
    auto [ec, socket] = std::move(std::get<0>(next));
    if (!ec) co_return std::move(socket);
    log.debug("{} port accept failed: {}", port, ec.message());
    // An accept can fail again at once, for example when the process is out of descriptors; the
    // pause keeps the loop from spinning. `stop` is not awaited during it.
    asio::steady_timer pause(executor, std::chrono::milliseconds(50));
    co_await pause.async_wait(asio::as_tuple(asio::use_awaitable));
  }
}

IpAddress to_ip(const asio::ip::address& address) {
  if (address.is_v4()) return IpAddress::v4_of(address.to_v4().to_bytes());
  return IpAddress::v6_of(address.to_v6().to_bytes());
}

// The view points into the request, which must outlive it. "/health?x=1" gives "/health"; without
// a '?' the whole target is returned.
std::string_view request_path(const Request& request) {
  const std::string_view target = request.target();
  return target.substr(0, target.find('?'));
}

namespace {

// True when a comma-separated header value holds `token`, any letter case.
bool header_has_token(std::string_view value, std::string_view token) {
  while (!value.empty()) {
    const auto comma = value.find(',');
    std::string_view item = value.substr(0, comma);
    while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) item.remove_prefix(1);
    while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) item.remove_suffix(1);
    if (beast::iequals(item, token)) return true;
    // The last item has no comma after it. Going on would add 1 to npos, which wraps to 0, and the
    // loop would never end.
    if (comma == std::string_view::npos) break;
    value.remove_prefix(comma + 1);
  }
  return false;
}

}  // namespace

bool valid_websocket_upgrade(const Request& request) {
  // Beast writes HTTP/1.1 as 11. A missing header reads as empty below, so it fails its check.
  if (request.method() != http::verb::get || request.version() != 11) return false;
  if (!header_has_token(request[http::field::connection], "upgrade")) return false;
  if (!header_has_token(request[http::field::upgrade], "websocket")) return false;
  if (request[http::field::sec_websocket_key].empty()) return false;
  return request[http::field::sec_websocket_version] == "13";
}

Response method_not_allowed(const Request& request, std::string_view allowed) {
  auto response = make_response(request, http::status::method_not_allowed);
  response.set(http::field::allow, allowed);
  return response;
}

Response make_response(const Request& request, http::status status, std::string body) {
  Response response(status, request.version());
  // keep_alive(false) drops the header for HTTP/1.0, where closing is the
  // default; every answer names it all the same.
  response.keep_alive(false);
  response.set(http::field::connection, "close");
  if (!body.empty()) response.set(http::field::content_type, "text/plain; charset=utf-8");
  response.body() = std::move(body);
  // Sets the content length from the body, so it must come after the body is in place.
  response.prepare_payload();
  return response;
}

}  // namespace detail
}  // namespace lab::hub::net
