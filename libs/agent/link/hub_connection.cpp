// The agent's transport: TCP, TLS and the WebSocket to the hub, on Beast.
#include "agent/link/hub_connection.hpp"

#include <openssl/ssl.h>

#include <exception>
#include <variant>

#include <fmt/format.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/channel.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>

#include "asio/tls_teardown.hpp"
#include "base/log.hpp"
#include "base/socket_address.hpp"
#include "base/text.hpp"
#include "security/lab_ca.hpp"

namespace lab::agent::link {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using TlsStream = beast::ssl_stream<beast::tcp_stream>;
using WebSocket = websocket::stream<TlsStream>;
using namespace asio::experimental::awaitable_operators;

namespace {

const log::Logger kLog{"lab_agent"};

// Ends the reader task; an exception (a bug) is logged.
void log_reader_failure(std::exception_ptr failure) {
  if (!failure) return;
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    kLog.error("hub connection reader failed: {}", e.what());
  }
}

// Frames waiting to be read; pings and pongs that find it full are not
// reported (the WebSocket layer still answers the pings).
constexpr std::size_t kFramesQueued = 16;

// True for the ways a connection ends without a read error of its own.
bool is_end_of_stream(const boost::system::error_code& ec) {
  return ec == websocket::error::closed || ec == asio::error::eof || ec == ssl::error::stream_truncated ||
         ec == asio::error::connection_reset || ec == asio::error::broken_pipe ||
         ec == asio::error::operation_aborted || ec == asio::error::bad_descriptor ||
         ec == asio::experimental::error::channel_closed || ec == asio::experimental::error::channel_cancelled;
}

Error transport_error(const boost::system::error_code& ec) {
  if (is_end_of_stream(ec)) return Error(Errc::closed, "the connection ended");
  return Error(Errc::io, ec.message());
}

std::unexpected<ConnectError> connect_failure(Errc code, std::string cause, std::string_view doing) {
  return std::unexpected(ConnectError{.error = std::move(Error(code, std::move(cause)).with(doing))});
}

std::unexpected<ConnectError> connect_timeout(std::string_view text) {
  return std::unexpected(ConnectError{.error = Error(Errc::timeout, std::string(text))});
}

}  // namespace

std::string ConnectError::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (key == name) return value;
  }
  return {};
}

struct HubConnection::Impl : std::enable_shared_from_this<HubConnection::Impl> {
  using Frames = asio::experimental::channel<void(boost::system::error_code, HubFrame)>;

  Impl(ssl::context context_in, WebSocket ws_in)
      : context(std::move(context_in)), ws(std::move(ws_in)), frames(ws.get_executor(), kFramesQueued) {}

  ssl::context context;
  WebSocket ws;
  Frames frames;
  bool close_received = false;  // the hub's close frame arrived
  std::optional<std::chrono::milliseconds> send_limit;

  void start() {
    std::weak_ptr<Impl> weak = weak_from_this();
    ws.control_callback([weak](websocket::frame_type kind, beast::string_view payload) {
      auto self = weak.lock();
      if (!self) return;
      if (kind == websocket::frame_type::close) {
        self->close_received = true;
        return;
      }
      const auto reported = kind == websocket::frame_type::ping ? HubFrame::Kind::ping : HubFrame::Kind::pong;
      (void)self->frames.try_send(boost::system::error_code{},
                                  HubFrame{.kind = reported, .data = std::string(payload)});
    });
    asio::co_spawn(ws.get_executor(), reader(shared_from_this()), log_reader_failure);
  }

  // Reads until the stream ends. A close frame is handed on as a frame; any
  // other end as its error. Then the channel closes.
  static asio::awaitable<void> reader(std::shared_ptr<Impl> self) {
    beast::flat_buffer buffer;
    for (;;) {
      auto [ec, size] = co_await self->ws.async_read(buffer, asio::as_tuple(asio::use_awaitable));
      HubFrame frame;
      boost::system::error_code reported;
      if (!ec) {
        frame.kind = self->ws.got_text() ? HubFrame::Kind::text : HubFrame::Kind::binary;
        frame.data = beast::buffers_to_string(buffer.data());
        buffer.consume(size);
      } else if (ec == websocket::error::closed || self->close_received) {
        // A close frame, also when the hub ends the TCP connection before
        // the TLS stream is shut down properly.
        const auto& reason = self->ws.reason();
        frame.kind = HubFrame::Kind::close;
        frame.data = std::string(reason.reason.data(), reason.reason.size());
        if (reason.code != websocket::close_code::none) frame.close_code = static_cast<std::uint16_t>(reason.code);
      } else {
        reported = ec;
      }
      auto [send_error] =
          co_await self->frames.async_send(reported, std::move(frame), asio::as_tuple(asio::use_awaitable));
      if (send_error) break;
      if (ec) {
        // Closing the channel would drop the frames still queued in it (a
        // download's last messages). Instead every read after them is told
        // that the connection ended, until the connection is dropped.
        const boost::system::error_code gone = asio::experimental::error::channel_closed;
        for (;;) {
          HubFrame nothing;
          auto sending = self->frames.async_send(gone, std::move(nothing), asio::as_tuple(asio::use_awaitable));
          auto [ended] = co_await std::move(sending);
          if (ended) break;
        }
        break;
      }
    }
    self->frames.close();
  }

  void shutdown() {
    frames.close();
    boost::system::error_code ignored;
    beast::get_lowest_layer(ws).socket().shutdown(tcp::socket::shutdown_both, ignored);
    beast::get_lowest_layer(ws).socket().close(ignored);
  }
};

HubConnection::HubConnection(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
HubConnection::HubConnection(HubConnection&&) noexcept = default;
HubConnection& HubConnection::operator=(HubConnection&& other) noexcept {
  if (this != &other) {
    if (impl_) impl_->shutdown();
    impl_ = std::move(other.impl_);
  }
  return *this;
}
HubConnection::~HubConnection() {
  if (impl_) impl_->shutdown();
}

asio::awaitable<Result<HubFrame>> HubConnection::read() {
  auto self = impl_;
  auto [ec, frame] = co_await self->frames.async_receive(asio::as_tuple(asio::use_awaitable));
  if (ec) co_return std::unexpected(transport_error(ec));
  co_return std::move(frame);
}

namespace {

// Closes the socket when a send outlives the connection's send limit, so
// that the send fails instead of waiting on a hub that stopped reading.
class SendGuard {
 public:
  explicit SendGuard(const std::shared_ptr<HubConnection::Impl>& self)
      : timer_(self->ws.get_executor()), expired_(std::make_shared<bool>(false)) {
    if (!self->send_limit) return;
    timer_.expires_after(*self->send_limit);
    std::weak_ptr<HubConnection::Impl> weak = self;
    timer_.async_wait([weak, expired = expired_](boost::system::error_code ec) {
      if (ec) return;
      *expired = true;
      if (auto held = weak.lock()) held->shutdown();
    });
  }
  ~SendGuard() { timer_.cancel(); }
  SendGuard(const SendGuard&) = delete;
  SendGuard& operator=(const SendGuard&) = delete;

  // The send's result, or the time-out when the guard closed the socket.
  Result<> outcome(const boost::system::error_code& ec) const {
    if (*expired_) return fail(Errc::timeout, "the hub stopped answering");
    if (ec) return std::unexpected(transport_error(ec));
    return {};
  }

 private:
  asio::steady_timer timer_;
  std::shared_ptr<bool> expired_;
};

asio::awaitable<Result<>> write_message(std::shared_ptr<HubConnection::Impl> self, bool text, std::string data) {
  SendGuard guard(self);
  self->ws.text(text);
  auto [ec, size] = co_await self->ws.async_write(asio::buffer(data), asio::as_tuple(asio::use_awaitable));
  (void)size;
  co_return guard.outcome(ec);
}

}  // namespace

asio::awaitable<Result<>> HubConnection::send_agent_message(const protocol::AgentMessage& message) {
  co_return co_await write_message(impl_, true, protocol::write_agent_message(message));
}

asio::awaitable<Result<>> HubConnection::send_pair_request(const protocol::PairRequest& request) {
  co_return co_await write_message(impl_, true, protocol::write_pair_request(request));
}

asio::awaitable<Result<>> HubConnection::send_text(std::string text) {
  co_return co_await write_message(impl_, true, std::move(text));
}

asio::awaitable<Result<>> HubConnection::send_binary(std::string bytes) {
  co_return co_await write_message(impl_, false, std::move(bytes));
}

asio::awaitable<Result<>> HubConnection::ping(std::string payload) {
  auto self = impl_;
  websocket::ping_data data(payload.substr(0, websocket::ping_data::static_capacity));
  SendGuard guard(self);
  auto [ec] = co_await self->ws.async_ping(data, asio::as_tuple(asio::use_awaitable));
  co_return guard.outcome(ec);
}

asio::awaitable<Result<>> HubConnection::close(std::uint16_t code, std::string reason) {
  auto self = impl_;
  websocket::close_reason why(static_cast<websocket::close_code>(code), reason);
  SendGuard guard(self);
  auto [ec] = co_await self->ws.async_close(why, asio::as_tuple(asio::use_awaitable));
  co_return guard.outcome(ec);
}

void HubConnection::set_send_limit(std::chrono::milliseconds limit) {
  impl_->send_limit = limit;
}

asio::awaitable<std::expected<HubConnection, ConnectError>> connect_hub(asio::any_io_executor executor,
                                                                        std::string address, std::string path,
                                                                        security::TlsContext tls,
                                                                        ConnectOptions options) {
  const std::string reach_doing = "could not reach the hub at " + address;

  // 1. TCP: resolve the host and try its addresses in turn.
  const auto parts = SocketAddress::parse(address);
  if (!parts || parts->host.empty()) co_return connect_failure(Errc::io, "not a host and port", reach_doing);
  const auto deadline = std::chrono::steady_clock::now() + options.step_timeout;
  tcp::resolver resolver(executor);
  asio::steady_timer timer(executor, deadline);
  auto resolved =
      co_await (resolver.async_resolve(parts->host, std::to_string(parts->port), asio::as_tuple(asio::use_awaitable)) ||
                timer.async_wait(asio::as_tuple(asio::use_awaitable)));
  if (resolved.index() == 1) co_return connect_timeout("timed out reaching the hub");
  auto [resolve_error, endpoints] = std::get<0>(std::move(resolved));
  if (resolve_error) co_return connect_failure(Errc::io, resolve_error.message(), reach_doing);
  beast::tcp_stream tcp_stream(executor);
  tcp_stream.expires_at(deadline);
  auto [connect_error, endpoint] = co_await tcp_stream.async_connect(endpoints, asio::as_tuple(asio::use_awaitable));
  (void)endpoint;
  if (connect_error == beast::error::timeout) co_return connect_timeout("timed out reaching the hub");
  if (connect_error) co_return connect_failure(Errc::io, connect_error.message(), reach_doing);
  boost::system::error_code ignored;
  tcp_stream.socket().set_option(tcp::no_delay(true), ignored);

  // 2. TLS with the hub's fixed server name.
  ssl::context context(tls.new_reference());
  TlsStream tls_stream(std::move(tcp_stream), context);
  if (auto named = security::set_server_name(tls_stream.native_handle(), security::kHubServerName); !named) {
    co_return connect_failure(Errc::tls, named.error().display(), "TLS handshake failed (is this the right lab hub?)");
  }
  beast::get_lowest_layer(tls_stream).expires_after(options.step_timeout);
  auto [handshake_error] =
      co_await tls_stream.async_handshake(ssl::stream_base::client, asio::as_tuple(asio::use_awaitable));
  if (handshake_error == beast::error::timeout) co_return connect_timeout("timed out in TLS handshake");
  if (handshake_error) {
    co_return connect_failure(Errc::tls, handshake_error.message(),
                              "TLS handshake failed (is this the right lab hub?)");
  }

  // 3. The WebSocket upgrade.
  WebSocket ws(std::move(tls_stream));
  beast::get_lowest_layer(ws).expires_after(options.step_timeout);
  auto headers = std::move(options.headers);
  ws.set_option(websocket::stream_base::decorator([headers](websocket::request_type& request) {
    for (const auto& [name, value] : headers) request.set(name, value);
  }));
  websocket::response_type response;
  auto [upgrade_error] = co_await ws.async_handshake(response, address, path, asio::as_tuple(asio::use_awaitable));
  if (upgrade_error == beast::error::timeout) co_return connect_timeout("timed out opening the connection");
  // In TLS 1.3 the hub judges the PC's certificate after the PC has finished
  // its part of the handshake; its refusal arrives as an alert on the first
  // read, which is the answer to the upgrade.
  if (upgrade_error.category() == asio::error::get_ssl_category()) {
    co_return connect_failure(Errc::tls, upgrade_error.message(), "TLS handshake failed (is this the right lab hub?)");
  }
  if (upgrade_error) {
    ConnectError refused{.error = Error(Errc::refused, upgrade_error.message())};
    if (upgrade_error == websocket::error::upgrade_declined && response.result_int() != 0) {
      refused.status = static_cast<std::uint16_t>(response.result_int());
      refused.error = Error(Errc::refused, fmt::format("{} {}", response.result_int(), std::string(response.reason())));
      refused.body = response.body();
      for (const auto& field : response) {
        refused.headers.emplace_back(text::ascii_lower(field.name_string()), std::string(field.value()));
      }
    }
    refused.error.with("the hub refused the connection");
    co_return std::unexpected(std::move(refused));
  }
  beast::get_lowest_layer(ws).expires_never();

  auto impl = std::make_shared<HubConnection::Impl>(std::move(context), std::move(ws));
  impl->start();
  kLog.debug("connected to the hub hub={} path={}", address, path);
  co_return HubConnection(std::move(impl));
}

}  // namespace lab::agent::link
