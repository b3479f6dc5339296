// The bound TCP listener and its accept loop.
#include <boost/asio/ip/address.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>

#include "base/socket_address.hpp"
#include "base/strands.hpp"
#include "hub/net/transport.hpp"

namespace lab::hub::net {

TcpListener::TcpListener(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// The moves and the destructor are defined here, where Impl is a complete type, as unique_ptr
// needs to delete it. A moved-from listener has no Impl and must not be asked for its address.
TcpListener::TcpListener(TcpListener&&) noexcept = default;
TcpListener& TcpListener::operator=(TcpListener&&) noexcept = default;
TcpListener::~TcpListener() = default;

// Tries the resolved addresses in order and keeps the first that opens, binds and listens. Both
// parameters are taken by value because the coroutine uses them after it has been suspended.
asio::awaitable<Result<TcpListener>> TcpListener::bind(asio::any_io_executor executor, std::string address_text) {
  auto parts = SocketAddress::parse(address_text);
  if (!parts) co_return std::unexpected(std::move(parts).error());
  tcp::resolver resolver(executor);
  auto [rec, results] = co_await resolver.async_resolve(
      parts->host, std::to_string(parts->port), tcp::resolver::numeric_service, asio::as_tuple(asio::use_awaitable));
  if (rec) co_return fail(Errc::io, rec.message());
  std::optional<Error> last;
  for (const auto& entry : results) {
    tcp::acceptor acceptor(executor);
    boost::system::error_code ec;
    acceptor.open(entry.endpoint().protocol(), ec);
    // Has to come before bind() to have an effect. Each step runs only while `ec` is clear, so
    // `ec` ends up holding the first failure for this address.
    if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec) acceptor.bind(entry.endpoint(), ec);
    if (!ec) acceptor.listen(tcp::socket::max_listen_connections, ec);
    if (!ec) co_return TcpListener(std::make_unique<Impl>(std::move(acceptor)));
    // Later failures overwrite earlier ones: if two addresses fail, the caller sees the second
    // one's error.
    last = Error(Errc::io, ec.message());
  }
  if (!last) co_return fail(Errc::io, "could not resolve to any address");
  co_return std::unexpected(std::move(*last));
}

// Asks the socket and not the configured text, so a listener bound to port 0 reports the port the
// system chose.
Result<std::string> TcpListener::local_address() const {
  boost::system::error_code ec;
  auto endpoint = impl_->acceptor.local_endpoint(ec);
  if (ec) return fail(Errc::io, ec.message());
  return SocketAddress{.host = endpoint.address().to_string(), .port = endpoint.port()}.to_string();
}

Result<std::uint16_t> TcpListener::local_port() const {
  boost::system::error_code ec;
  auto endpoint = impl_->acceptor.local_endpoint(ec);
  if (ec) return fail(Errc::io, ec.message());
  return endpoint.port();
}

// A failed query counts as not loopback.
bool TcpListener::bound_to_loopback() const {
  boost::system::error_code ec;
  auto endpoint = impl_->acceptor.local_endpoint(ec);
  return !ec && is_loopback(detail::to_ip(endpoint.address()));
}

namespace detail {

const log::Logger kTaskLog{"lab_hub"};

asio::awaitable<std::optional<tcp::socket>> accept_next(tcp::acceptor& acceptor, const log::Logger& log,
                                                        std::string_view name) {
  const auto executor = acceptor.get_executor();
  for (;;) {
    // The listener runs on the hub task's strand; each connection gets a
    // strand beside it, so that connections run at the same time.
    auto [ec, socket] = co_await acceptor.async_accept(strand_beside(executor), asio::as_tuple(asio::use_awaitable));
    // Tested before `ec`: a cancelled accept also reports an error, which would otherwise be
    // logged and retried. A socket accepted just as the cancellation arrives is closed here, not
    // served.
    if ((co_await asio::this_coro::cancellation_state).cancelled() != asio::cancellation_type::none)
      co_return std::nullopt;
    if (!ec) {
      // Each message goes out at once: with Nagle's rule a frame written in
      // pieces waits for the peer's delayed acknowledgement of the piece
      // before it (40 ms and more on Linux).
      boost::system::error_code ignored;
      socket.set_option(tcp::no_delay(true), ignored);
      // A structured binding is not moved implicitly on return, and a socket cannot be copied.
      co_return std::move(socket);
    }
    log.debug("{} port accept failed: {}", name, ec.message());
    // Some failures, such as running out of descriptors, come back at once and repeat; the pause
    // holds the loop to about 20 tries a second.
    asio::steady_timer pause(executor, std::chrono::milliseconds(50));
    co_await pause.async_wait(asio::as_tuple(asio::use_awaitable));
    if ((co_await asio::this_coro::cancellation_state).cancelled() != asio::cancellation_type::none)
      co_return std::nullopt;
  }
}

// An IPv4-mapped IPv6 address takes the second branch, since is_v4() is false for it.
IpAddress to_ip(const asio::ip::address& address) {
  if (address.is_v4()) return IpAddress::v4_of(address.to_v4().to_bytes());
  return IpAddress::v6_of(address.to_v6().to_bytes());
}

}  // namespace detail
}  // namespace lab::hub::net
