// The loopback clients' WebSocket client, plain and over TLS.
#include <deque>
#include <variant>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>

#include "asio/tls_teardown.hpp"
#include "hub/testing/client_run.hpp"
#include "hub/testing/clients.hpp"
#include "security/lab_ca.hpp"

namespace lab::hub::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using detail::expect_hub_name;
using detail::kDeadline;
using detail::run;
using detail::trust_lab;

namespace {

// An upload frame with its header.
constexpr std::size_t kWriteBufferBytes = 262'144 + 20;

}  // namespace

using PlainWs = websocket::stream<beast::tcp_stream>;
using TlsWs = websocket::stream<beast::ssl_stream<beast::tcp_stream>>;

// One reader coroutine runs for the life of the connection and keeps what
// it reads; the client's calls only run the io_context until what they wait
// for is there. So a wait that ends by its time limit never leaves a read
// behind, and the next call cannot start a second one.
struct WsClient::Impl {
  // Members are destroyed in reverse order, so the stream goes before the TLS context and the
  // io_context it was built on.
  asio::io_context io;
  ssl::context tls{ssl::context::tls_client};
  // Starts as a plain stream; connect_tls replaces it before any coroutine takes a reference to
  // it. Replacing it later would leave the reader with a dangling reference.
  std::variant<PlainWs, TlsWs> ws{std::in_place_type<PlainWs>, io};
  int status = 0;
  std::string connection;
  std::string server;
  bool upgraded = false;
  std::deque<WsMessage> received;
  // Set when the reader stops for any error, or at once when there was no upgrade. Messages read
  // before the end may still wait in `received`.
  bool ended = false;
  // Stays empty when the connection ended without a close frame, such as a dropped socket.
  std::optional<WsCloseFrame> close_frame;

  // Runs the io_context until `done()` holds or `limit` passes; true when it holds.
  template <class Done>
  bool run_until(Done done, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    // The condition is tested before the clock, so something already there counts even with a
    // limit of zero.
    while (!done()) {
      const auto now = std::chrono::steady_clock::now();
      if (now >= end) return false;
      // An io_context that ran out of work stays stopped and would run nothing more until it is
      // restarted.
      if (io.stopped()) io.restart();
      if (io.run_one_for(end - now) == 0 && io.stopped()) io.restart();
    }
    return true;
  }
};

WsClient::WsClient(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
WsClient::~WsClient() = default;

namespace {

// The decorator runs when the handshake builds its request, so this must come before ws_upgrade.
// It uses insert, not set, so two values give two Origin headers; an empty list sends none.
template <class Ws>
void set_origins(Ws& ws, std::vector<std::string> origins) {
  if (origins.empty()) return;
  ws.set_option(websocket::stream_base::decorator([values = std::move(origins)](websocket::request_type& request) {
    for (const auto& value : values) request.insert(http::field::origin, value);
  }));
}

std::vector<std::string> origin_list(std::optional<std::string> origin) {
  if (!origin) return {};
  return {std::move(*origin)};
}

template <class Ws>
asio::awaitable<bool> ws_upgrade(WsClient::Impl* impl, Ws& ws, std::string host) {
  // Each message goes out as one frame, masked and written in one piece of
  // up to an upload frame's size, as a console's web view sends it (Beast
  // would split it into frames of 4 KiB).
  ws.auto_fragment(false);
  ws.write_buffer_bytes(kWriteBufferBytes);
  websocket::response_type response;
  // A refusal also fills `response`, so status and headers are stored whatever the handshake's
  // result; a test can then look at the status of a refused upgrade.
  auto [hec] = co_await ws.async_handshake(response, host, "/console", asio::as_tuple(asio::use_awaitable));
  impl->status = static_cast<int>(response.result_int());
  impl->connection = std::string(response[http::field::connection]);
  impl->server = std::string(response[http::field::server]);
  co_return !hec;
}

// `host` must be an IP address in text form: make_address does no name lookup and throws on
// anything else. When the TCP connect fails, ws_upgrade is not reached and the status stays 0.
asio::awaitable<bool> ws_connect(WsClient::Impl* impl, std::string host, std::uint16_t port,
                                 std::vector<std::string> origins) {
  auto& ws = std::get<PlainWs>(impl->ws);
  auto [cec] = co_await beast::get_lowest_layer(ws).async_connect(tcp::endpoint(asio::ip::make_address(host), port),
                                                                  asio::as_tuple(asio::use_awaitable));
  if (cec) co_return false;
  set_origins(ws, std::move(origins));
  co_return co_await ws_upgrade(impl, ws, host + ":" + std::to_string(port));
}

asio::awaitable<bool> ws_connect_tls(WsClient::Impl* impl, std::uint16_t port, std::optional<std::string> origin) {
  auto& ws = std::get<TlsWs>(impl->ws);
  auto [cec] = co_await beast::get_lowest_layer(ws).async_connect(
      tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), asio::as_tuple(asio::use_awaitable));
  if (cec) co_return false;
  SSL_set_tlsext_host_name(ws.next_layer().native_handle(), security::kHubServerName.data());
  expect_hub_name(ws.next_layer().native_handle());
  auto [hec] = co_await ws.next_layer().async_handshake(ssl::stream_base::client, asio::as_tuple(asio::use_awaitable));
  if (hec) co_return false;
  set_origins(ws, origin_list(std::move(origin)));
  co_return co_await ws_upgrade(impl, ws, "127.0.0.1:" + std::to_string(port));
}

// The only place that reads from the stream. Beast answers pings and close frames inside a pending
// read, so they are handled only while some client call runs the io_context.
template <class Ws>
asio::awaitable<void> read_all(WsClient::Impl* impl, Ws& ws) {
  beast::flat_buffer buffer;
  for (;;) {
    auto [ec, size] = co_await ws.async_read(buffer, asio::as_tuple(asio::use_awaitable));
    if (ec) {
      // The peer's close code and reason are kept only for this error; any other one just ends the
      // connection.
      if (ec == websocket::error::closed)
        impl->close_frame = WsCloseFrame{ws.reason().code, ws.reason().reason.c_str()};
      impl->ended = true;
      co_return;
    }
    // got_text() describes the message just read, so it is asked before the next read starts.
    impl->received.push_back(WsMessage{.binary = !ws.got_text(), .data = beast::buffers_to_string(buffer.data())});
    // async_read appends to the buffer; without this the next message would begin with this one's
    // bytes.
    buffer.consume(size);
  }
}

// `data` is taken by value so that it lives in the coroutine frame for the whole write, even after
// the caller stopped waiting.
template <class Ws>
asio::awaitable<bool> write_on(Ws& ws, bool text, std::string data) {
  ws.text(text);
  auto [ec, size] = co_await ws.async_write(asio::buffer(data), asio::as_tuple(asio::use_awaitable));
  (void)size;
  co_return !ec;
}

// Sends one binary message as frames of at most `fragment` bytes. Ten bytes with a fragment of 4
// go out as 4, 4 and 2, the third marked final; eight bytes go out as 4 and 4, with no empty frame
// after them. `fragment` must not be 0, or `at` would never advance.
template <class Ws>
asio::awaitable<bool> write_fragments_on(Ws& ws, std::string data, std::size_t fragment) {
  ws.binary(true);
  // The `at == 0` test lets empty data through once, as a single empty final frame.
  for (std::size_t at = 0; at < data.size() || at == 0; at += fragment) {
    const std::size_t length = std::min(fragment, data.size() - at);
    const bool last = at + length >= data.size();
    auto [ec, size] =
        co_await ws.async_write_some(last, asio::buffer(data.data() + at, length), asio::as_tuple(asio::use_awaitable));
    (void)size;
    if (ec) co_return false;
    if (last) break;
  }
  co_return true;
}

asio::awaitable<bool> ws_write_fragments(WsClient::Impl* impl, std::string data, std::size_t fragment) {
  if (auto* plain = std::get_if<PlainWs>(&impl->ws))
    co_return co_await write_fragments_on(*plain, std::move(data), fragment);
  co_return co_await write_fragments_on(std::get<TlsWs>(impl->ws), std::move(data), fragment);
}

asio::awaitable<bool> ws_write(WsClient::Impl* impl, bool text, std::string data) {
  if (auto* plain = std::get_if<PlainWs>(&impl->ws)) co_return co_await write_on(*plain, text, std::move(data));
  co_return co_await write_on(std::get<TlsWs>(impl->ws), text, std::move(data));
}

// Called once per connection, after the upgrade attempt. The reader is only queued here and makes
// progress when a later call runs the io_context.
void start_reader(WsClient::Impl* impl) {
  if (!impl->upgraded) {
    // Without an upgrade there is nothing to read; marking the end makes later waits return at
    // once instead of using up their limits.
    impl->ended = true;
    return;
  }
  if (auto* plain = std::get_if<PlainWs>(&impl->ws)) {
    asio::co_spawn(impl->io, read_all(impl, *plain), asio::detached);
  } else {
    asio::co_spawn(impl->io, read_all(impl, std::get<TlsWs>(impl->ws)), asio::detached);
  }
}

}  // namespace

std::unique_ptr<WsClient> WsClient::connect(const std::string& host, std::uint16_t port,
                                            std::optional<std::string> origin) {
  return connect(host, port, origin_list(std::move(origin)));
}

// Returns a client even when the connection or upgrade failed; callers tell from status() and
// ended().
std::unique_ptr<WsClient> WsClient::connect(const std::string& host, std::uint16_t port,
                                            std::vector<std::string> origins) {
  auto impl = std::make_unique<Impl>();
  // The coroutines keep this raw pointer. It stays valid when `impl` moves into the client,
  // because only the ownership moves and not the Impl itself.
  auto* raw = impl.get();
  raw->upgraded = run(raw->io, ws_connect(raw, host, port, std::move(origins))).value_or(false);
  start_reader(raw);
  return std::unique_ptr<WsClient>(new WsClient(std::move(impl)));
}

std::unique_ptr<WsClient> WsClient::connect_tls(std::uint16_t port, std::string ca_pem,
                                                std::optional<std::string> origin) {
  auto impl = std::make_unique<Impl>();
  auto* raw = impl.get();
  SSL_CTX_set_min_proto_version(raw->tls.native_handle(), TLS1_3_VERSION);
  trust_lab(raw->tls, ca_pem);
  // An SSL object takes its settings from the context when it is created, so the minimum version
  // and the trusted CA are set before this line.
  raw->ws.emplace<TlsWs>(raw->io, raw->tls);
  raw->upgraded = run(raw->io, ws_connect_tls(raw, port, std::move(origin))).value_or(false);
  start_reader(raw);
  return std::unique_ptr<WsClient>(new WsClient(std::move(impl)));
}

// 0 when the TCP connect or TLS handshake failed before any HTTP exchange; 101 after an upgrade.
int WsClient::status() const {
  return impl_->status;
}
std::string WsClient::connection() const {
  return impl_->connection;
}
std::string WsClient::server() const {
  return impl_->server;
}

// Messages queued before the connection ended are still handed out, oldest first. None means the
// limit passed or the connection ended with nothing left; ended() tells which. After a timeout the
// reader is still waiting, so a late message goes to the next call.
std::optional<WsMessage> WsClient::read_message(std::chrono::milliseconds limit) {
  auto& impl = *impl_;
  impl.run_until([&] { return !impl.received.empty() || impl.ended; }, limit);
  if (impl.received.empty()) return std::nullopt;
  WsMessage message = std::move(impl.received.front());
  impl.received.pop_front();
  return message;
}

std::optional<std::string> WsClient::read_text(std::chrono::milliseconds limit) {
  auto message = read_message(limit);
  // A binary message is taken off the queue and dropped here, so a later read_message will not
  // return it.
  if (!message || message->binary) return std::nullopt;
  return std::move(message->data);
}

namespace {

// Writes one message while the reader goes on reading.
bool write_message(WsClient::Impl& impl, bool text, std::string data) {
  // Shared with the completion, which may run after a write that timed out.
  auto written = std::make_shared<std::optional<bool>>();
  asio::co_spawn(impl.io, ws_write(&impl, text, std::move(data)),
                 [written](std::exception_ptr failure, bool ok) { *written = !failure && ok; });
  // Running the io_context here also drives the reader, so messages that arrive during the write
  // are queued, not lost.
  impl.run_until([&] { return written->has_value(); }, kDeadline);
  return written->value_or(false);
}

}  // namespace

bool WsClient::write_text(const std::string& text) {
  return write_message(*impl_, true, text);
}

bool WsClient::write_binary(const std::string& bytes) {
  return write_message(*impl_, false, bytes);
}

bool WsClient::write_binary_fragments(const std::string& bytes, std::size_t fragment) {
  auto& impl = *impl_;
  // Shared with the completion, which may run after a write that timed out.
  auto written = std::make_shared<std::optional<bool>>();
  // A fragment of 0 is raised to 1, since write_fragments_on would otherwise send empty frames
  // without end.
  asio::co_spawn(impl.io, ws_write_fragments(&impl, bytes, std::max<std::size_t>(fragment, 1)),
                 [written](std::exception_ptr failure, bool ok) { *written = !failure && ok; });
  impl.run_until([&] { return written->has_value(); }, kDeadline);
  return written->value_or(false);
}

// Discards what was queued and all that arrives while it waits, so nothing read before the end can
// be fetched afterwards. Any kind of end counts, with or without a close frame.
bool WsClient::closed_within(std::chrono::milliseconds limit) {
  auto& impl = *impl_;
  impl.received.clear();
  return impl.run_until(
      [&] {
        impl.received.clear();
        return impl.ended;
      },
      limit);
}

// Success takes the whole span; a queued message or an ended connection fails at once. The message
// that broke the silence stays queued for read_message. Pings and pongs do not count, as the
// reader queues only whole messages.
bool WsClient::quiet_for(std::chrono::milliseconds span) {
  auto& impl = *impl_;
  impl.run_until([&] { return !impl.received.empty() || impl.ended; }, span);
  return impl.received.empty() && !impl.ended;
}

// Reflects what the reader has seen so far: an end that came since the last call shows only after
// another call has run the io_context.
bool WsClient::ended() const {
  return impl_->ended;
}

std::optional<WsCloseFrame> WsClient::close_frame() const {
  return impl_->close_frame;
}

}  // namespace lab::hub::testing
