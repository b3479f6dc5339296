#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "base/error.hpp"

namespace lab::hub::net {

// One WebSocket message as read.
struct WsFrame {
  enum class Kind : std::uint8_t { text, binary };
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
  // comes as such an error).
  boost::asio::awaitable<Result<WsFrame>> read();
  // Queue a message for sending, waiting while the outbox is full. Fails
  // once a write has failed (with its error) or the link is closed; a
  // message may still be lost when the connection ends after it was queued.
  boost::asio::awaitable<Result<>> write_text(std::string text);
  boost::asio::awaitable<Result<>> write_binary(std::string bytes);
  // Sends a close frame with this code and reason after the messages
  // already queued, and waits until it is written; reads may follow.
  boost::asio::awaitable<Result<>> close(std::uint16_t code, std::string reason);

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace lab::hub::net
