#pragma once

// The outbox of one stream: a bounded queue of outgoing messages and the one
// writer coroutine that drains it, so that a stream never has two writes in
// flight and a slow peer holds at most so many messages. Beast-free; the
// hub's WsLink puts one in front of its WebSocket.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/channel.hpp>

#include "base/error.hpp"
#include "base/log.hpp"

namespace lab {

// One message for the writer.
struct Outgoing {
  enum class Kind : std::uint8_t { text, binary, close };
  Kind kind = Kind::text;
  std::string data;  // the message, or the close frame's reason
  std::uint16_t close_code = 0;
  // A binary message whose bytes are shared with others (a PC's picture
  // going to many consoles); sent in place of `data` when set.
  std::shared_ptr<const std::string> shared;
};

// All members run on the stream's strand (the executor given).
class Outbox : public std::enable_shared_from_this<Outbox> {
 public:
  // Writes one message to the stream; a failure ends the writer.
  using Write = std::function<boost::asio::awaitable<Result<>>(Outgoing)>;

  Outbox(boost::asio::any_io_executor executor, std::size_t capacity);

  // Starts the writer, which hands the queued messages to `write` in order;
  // a task failure is logged under `log`, which must outlive the writer.
  void start(Write write, const log::Logger& log);

  // Queues a message, waiting while the outbox is full. Fails once the
  // outbox is shut or a write failed (with that write's error).
  boost::asio::awaitable<Result<>> push(Outgoing message);

  // Queues a message and waits until it has been written; gives the
  // write's result.
  boost::asio::awaitable<Result<>> push_and_wait(Outgoing message);
  // Queues a close frame after the messages already queued and waits until
  // it has been written; gives the write's result.
  boost::asio::awaitable<Result<>> close(std::uint16_t code, std::string reason);

  // Ends the writer after the write in hand; queued messages are dropped and
  // waiting pushes fail.
  void shut();

 private:
  struct Item {
    Outgoing message;
    // For a close: told the write's result.
    std::shared_ptr<boost::asio::experimental::channel<void(boost::system::error_code, Result<>)>> done;
  };
  using Queue = boost::asio::experimental::channel<void(boost::system::error_code, Item)>;

  static boost::asio::awaitable<void> writer(std::shared_ptr<Outbox> self, Write write);
  boost::asio::awaitable<Result<>> enqueue(Item item);
  Error failure() const;

  Queue queue_;
  std::optional<Error> failed_;
};

}  // namespace lab
