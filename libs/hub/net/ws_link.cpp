// The WsLink over a Beast WebSocket stream, plain or TLS: a reader task that
// feeds a channel of capacity 1, and an outbox with its one writer.
#include "hub/net/ws_link.hpp"

#include <algorithm>
#include <chrono>
#include <optional>
#include <tuple>
#include <utility>

#include <boost/asio/steady_timer.hpp>

#include "base/async/outbox.hpp"
#include "hub/net/transport.hpp"

namespace lab::hub::net {

WsLink::WsLink(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
WsLink::WsLink(WsLink&&) noexcept = default;
WsLink& WsLink::operator=(WsLink&& other) noexcept {
  if (this != &other) {
    if (impl_) impl_->shutdown();
    impl_ = std::move(other.impl_);
  }
  return *this;
}
WsLink::~WsLink() {
  if (impl_) impl_->shutdown();
}

asio::awaitable<Result<WsFrame>> WsLink::read() {
  auto impl = impl_;
  co_return co_await impl->read();
}

asio::awaitable<Result<>> WsLink::write_text(std::string text) {
  auto impl = impl_;
  co_return co_await impl->write(true, std::move(text));
}

asio::awaitable<Result<>> WsLink::write_text_flushed(std::string text) {
  auto impl = impl_;
  co_return co_await impl->write_flushed(std::move(text));
}

asio::awaitable<Result<>> WsLink::write_binary(std::string bytes) {
  auto impl = impl_;
  co_return co_await impl->write(false, std::move(bytes));
}

asio::awaitable<Result<>> WsLink::write_binary(std::shared_ptr<const std::string> bytes) {
  auto impl = impl_;
  co_return co_await impl->write_shared(std::move(bytes));
}

void WsLink::report_control_frames() {
  impl_->report_control_frames();
}

asio::awaitable<Result<>> WsLink::close(std::uint16_t code, std::string reason) {
  auto impl = impl_;
  co_return co_await impl->close(code, std::move(reason));
}

namespace detail {
namespace {

// The buffer one message is read into: a string that leaves the reader with
// the message, so the bytes are not copied and the reader keeps no room
// between messages (a 1.5 MB slide's room goes with the slide). Growing it
// does not fill the new room first.
class MessageBuffer {
 public:
  using const_buffers_type = asio::const_buffer;
  using mutable_buffers_type = asio::mutable_buffer;

  std::size_t size() const noexcept { return size_; }
  std::size_t max_size() const noexcept { return bytes_.max_size(); }
  std::size_t capacity() const noexcept { return bytes_.capacity(); }
  const_buffers_type data() const noexcept { return {bytes_.data(), size_}; }
  mutable_buffers_type prepare(std::size_t n) {
    bytes_.resize_and_overwrite(size_ + n, [](char*, std::size_t length) { return length; });
    return {bytes_.data() + size_, n};
  }
  void commit(std::size_t n) noexcept { size_ += std::min(n, bytes_.size() - size_); }
  void consume(std::size_t n) {
    n = std::min(n, size_);
    bytes_.erase(0, n);
    size_ -= n;
  }
  // The message read; the buffer is empty afterwards.
  std::string take() {
    bytes_.resize(size_);
    size_ = 0;
    return std::exchange(bytes_, std::string());
  }

 private:
  std::string bytes_;     // the message, then room prepared for the next bytes
  std::size_t size_ = 0;  // the bytes committed
};

template <class Stream>
class BeastWsLink final : public WsLink::Impl, public std::enable_shared_from_this<BeastWsLink<Stream>> {
 public:
  using Frames = asio::experimental::channel<void(boost::system::error_code, WsFrame)>;
  using Arrivals = asio::experimental::channel<void(boost::system::error_code)>;

  BeastWsLink(websocket::stream<Stream> stream, ConnSocketGuard guard, std::size_t outbox,
              std::optional<std::chrono::milliseconds> write_timeout)
      : ws_(std::move(stream)),
        write_timeout_(write_timeout),
        frames_(ws_.get_executor(), 1),
        arrivals_(ws_.get_executor(), 1),
        outbox_(std::make_shared<Outbox>(ws_.get_executor(), outbox)),
        guard_(std::move(guard)) {}

  void start() {
    auto self = this->shared_from_this();
    std::weak_ptr<BeastWsLink> weak = self;
    // Runs on the strand, inside the reader's read.
    ws_.control_callback([weak](websocket::frame_type kind, beast::string_view) {
      auto link = weak.lock();
      if (!link || !link->report_control_ || kind == websocket::frame_type::close) return;
      link->control_seen_ = true;
      (void)link->arrivals_.try_send(boost::system::error_code{});
    });
    asio::co_spawn(ws_.get_executor(), reader(self), LogTaskFailure{kTaskLog, "websocket reader"});
    outbox_->start([self](Outgoing message) { return send(self, std::move(message)); }, kTaskLog);
  }

  asio::awaitable<Result<WsFrame>> read() override {
    auto self = this->shared_from_this();
    for (;;) {
      std::optional<Result<WsFrame>> taken;
      (void)self->frames_.try_receive([&](boost::system::error_code ec, WsFrame frame) {
        if (ec) {
          taken.emplace(std::unexpected(self->error_of(ec)));
        } else {
          taken.emplace(std::move(frame));
        }
      });
      if (taken) co_return std::move(*taken);
      if (std::exchange(self->control_seen_, false)) co_return WsFrame{.kind = WsFrame::Kind::control};
      if (!self->frames_.is_open()) co_return std::unexpected(Error(Errc::closed, "connection closed"));
      // Wait for the reader's word that a message is there, then look again;
      // the message stays in the channel until a read that was not cancelled
      // takes it.
      auto [ec] = co_await self->arrivals_.async_receive(asio::as_tuple(asio::use_awaitable));
      if (ec) co_return std::unexpected(Error(Errc::closed, "connection closed"));
      auto state = co_await asio::this_coro::cancellation_state;
      if (state.cancelled() != asio::cancellation_type::none)
        co_return std::unexpected(Error(Errc::cancelled, "read cancelled"));
    }
  }

  asio::awaitable<Result<>> write(bool text, std::string data) override {
    auto outbox = outbox_;
    Outgoing message{.kind = text ? Outgoing::Kind::text : Outgoing::Kind::binary, .data = std::move(data)};
    co_return co_await outbox->push(std::move(message));
  }

  asio::awaitable<Result<>> write_flushed(std::string text) override {
    auto outbox = outbox_;
    Outgoing message{.kind = Outgoing::Kind::text, .data = std::move(text)};
    auto pushing = outbox->push_and_wait(std::move(message));
    co_return co_await std::move(pushing);
  }

  asio::awaitable<Result<>> write_shared(std::shared_ptr<const std::string> bytes) override {
    auto outbox = outbox_;
    Outgoing message{.kind = Outgoing::Kind::binary, .shared = std::move(bytes)};
    co_return co_await outbox->push(std::move(message));
  }

  asio::awaitable<Result<>> close(std::uint16_t code, std::string reason) override {
    auto outbox = outbox_;
    co_return co_await outbox->close(code, std::move(reason));
  }

  void report_control_frames() override { report_control_ = true; }

  void shutdown() override {
    // A reader that waits to hand over a message is let go too.
    frames_.cancel();
    frames_.close();
    arrivals_.cancel();
    arrivals_.close();
    outbox_->shut();
    guard_.conn->forget_socket();
    boost::system::error_code ignored;
    beast::get_lowest_layer(ws_).socket().shutdown(tcp::socket::shutdown_both, ignored);
    beast::get_lowest_layer(ws_).socket().close(ignored);
  }

 private:
  static asio::awaitable<void> reader(std::shared_ptr<BeastWsLink> self) {
    for (;;) {
      MessageBuffer buffer;
      auto [ec, size] = co_await self->ws_.async_read(buffer, asio::as_tuple(asio::use_awaitable));
      (void)size;
      WsFrame frame;
      if (!ec) {
        frame.kind = self->ws_.got_text() ? WsFrame::Kind::text : WsFrame::Kind::binary;
        frame.data = buffer.take();
      }
      auto [send_error] = co_await self->frames_.async_send(ec, std::move(frame), asio::as_tuple(asio::use_awaitable));
      if (!send_error) (void)self->arrivals_.try_send(boost::system::error_code{});
      if (ec || send_error) co_return;
    }
  }

  // Closes the socket under a write that took too long; the write then
  // fails, and the reader ends.
  static void start_write_deadline(const std::shared_ptr<BeastWsLink>& self, asio::steady_timer& timer) {
    timer.expires_after(*self->write_timeout_);
    std::weak_ptr<BeastWsLink> weak = self;
    timer.async_wait([weak](boost::system::error_code ec) {
      if (ec) return;
      auto link = weak.lock();
      if (!link) return;
      link->write_timed_out_ = true;
      boost::system::error_code ignored;
      beast::get_lowest_layer(link->ws_).socket().close(ignored);
    });
  }

  // The writer's one way to the stream.
  static asio::awaitable<Result<>> send(std::shared_ptr<BeastWsLink> self, Outgoing message) {
    if (self->write_timed_out_) co_return std::unexpected(Error(Errc::timeout, "a write took too long"));
    std::optional<asio::steady_timer> deadline;
    if (self->write_timeout_) {
      deadline.emplace(self->ws_.get_executor());
      start_write_deadline(self, *deadline);
    }
    auto sent = co_await write_one(self, std::move(message));
    if (deadline) deadline->cancel();
    if (self->write_timed_out_) co_return std::unexpected(Error(Errc::timeout, "a write took too long"));
    co_return sent;
  }

  static asio::awaitable<Result<>> write_one(std::shared_ptr<BeastWsLink> self, Outgoing message) {
    boost::system::error_code ec;
    if (message.kind == Outgoing::Kind::close) {
      const websocket::close_reason reason(static_cast<websocket::close_code>(message.close_code), message.data);
      std::tie(ec) = co_await self->ws_.async_close(reason, asio::as_tuple(asio::use_awaitable));
    } else {
      self->ws_.text(message.kind == Outgoing::Kind::text);
      const std::string& bytes = message.shared ? *message.shared : message.data;
      std::size_t size = 0;
      std::tie(ec, size) = co_await self->ws_.async_write(asio::buffer(bytes), asio::as_tuple(asio::use_awaitable));
    }
    if (ec) co_return std::unexpected(self->error_of(ec));
    co_return Result<>{};
  }

  Error error_of(const boost::system::error_code& ec) const {
    const auto reason = guard_.conn->close_reason();
    if (reason == CloseReason::not_websocket_in_time)
      return Error(Errc::timeout, std::string(close_reason_text(reason)));
    if (reason == CloseReason::oldest_of_address) return Error(Errc::closed, std::string(close_reason_text(reason)));
    if (ec == websocket::error::closed || ec == http::error::end_of_stream || ec == asio::error::eof)
      return Error(Errc::closed, "connection closed");
    return Error(Errc::io, ec.message());
  }

  websocket::stream<Stream> ws_;
  const std::optional<std::chrono::milliseconds> write_timeout_;
  bool write_timed_out_ = false;  // strand-confined
  Frames frames_;
  // One word per message the reader hands over (at most one kept), for
  // reads that wait.
  Arrivals arrivals_;
  std::shared_ptr<Outbox> outbox_;
  // Strand-confined: whether read() reports pings and pongs, and whether
  // one came since the last read.
  bool report_control_ = false;
  bool control_seen_ = false;
  // Declared last, so it lets go of the socket before `ws_` closes it.
  ConnSocketGuard guard_;
};

template <class Stream>
WsLink make(websocket::stream<Stream> stream, ConnSocketGuard guard, std::size_t outbox,
            std::optional<std::chrono::milliseconds> write_timeout) {
  auto impl = std::make_shared<BeastWsLink<Stream>>(std::move(stream), std::move(guard), outbox, write_timeout);
  impl->start();
  return WsLink(std::move(impl));
}

// The two streams a WsLink runs over; nothing else instantiates it. (The
// instantiations stay inside the unnamed namespace of the class: clang
// refuses them from the enclosing one.)
template class BeastWsLink<NoServerHeader<beast::tcp_stream>>;
template class BeastWsLink<NoServerHeader<TlsStream>>;

}  // namespace

WsLink make_ws_link(websocket::stream<NoServerHeader<beast::tcp_stream>> stream, ConnSocketGuard guard,
                    std::size_t outbox, std::optional<std::chrono::milliseconds> write_timeout) {
  return make(std::move(stream), std::move(guard), outbox, write_timeout);
}

WsLink make_ws_link(websocket::stream<NoServerHeader<TlsStream>> stream, ConnSocketGuard guard, std::size_t outbox,
                    std::optional<std::chrono::milliseconds> write_timeout) {
  return make(std::move(stream), std::move(guard), outbox, write_timeout);
}

}  // namespace detail
}  // namespace lab::hub::net
