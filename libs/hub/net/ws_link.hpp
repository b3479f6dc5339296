#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "base/error.hpp"

namespace lab::hub::net {

// One WebSocket message as read.
struct WsFrame {
  // `control`: a ping or a pong arrived (only for a link asked to report
  // them); the WebSocket layer has answered a ping already.
  enum class Kind : std::uint8_t { text, binary, control };
  Kind kind = Kind::text;
  std::string data;
};

// A server-side WebSocket connection, without Beast in sight. A reader task
// reads the socket and feeds a small channel; read() takes from that
// channel, so a session may wait on read() together with a timer and drop
// the wait without harming the stream. Writes go into a bounded outbox that
// one writer task drains in order, so there is never more than one write in
// flight. Call its members only from the connection's strand (the session
// coroutine runs there).
class WsLink {
 public:
  struct Impl;
  explicit WsLink(std::shared_ptr<Impl> impl);
  WsLink(WsLink&&) noexcept;
  WsLink& operator=(WsLink&&) noexcept;
  // Closes the socket: the reader ends and nothing more is sent.
  ~WsLink();

  // The next message. Errc::closed at the end of the stream or on a close
  // frame; another error for a read error (a message over the size limit
  // comes as such an error). A message is taken only by a read that
  // completes: a read cancelled while it waits (the losing side of an `||`
  // with a timer) leaves the next message for the next read.
  boost::asio::awaitable<Result<WsFrame>> read();
  // Queue a message for sending, waiting while the outbox is full. Fails
  // once a write has failed (with its error) or the link is closed; a
  // message may still be lost when the connection ends after it was queued.
  boost::asio::awaitable<Result<>> write_text(std::string text);
  boost::asio::awaitable<Result<>> write_binary(std::string bytes);
  // A text message queued like write_text, waiting until it is written out,
  // so that the connection may end right after it.
  boost::asio::awaitable<Result<>> write_text_flushed(std::string text);
  // A binary message whose bytes are shared, not copied.
  boost::asio::awaitable<Result<>> write_binary(std::shared_ptr<const std::string> bytes);
  // From now on read() also gives a `control` frame when pings or pongs
  // arrived since the last read, so a session can count them as signs of
  // life. Several that arrive together may come as one.
  void report_control_frames();
  // Sends a close frame with this code and reason after the messages
  // already queued, and waits until it is written; reads may follow.
  boost::asio::awaitable<Result<>> close(std::uint16_t code, std::string reason);

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace lab::hub::net
