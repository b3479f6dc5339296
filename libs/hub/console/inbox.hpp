#pragma once

// The two queues that reach one console's relay beside the hub-wide
// broadcasts: replies meant for this console alone, and the latest
// pictures of PCs it has just started to watch. Every item put in rings
// the relay's bell; the relay takes items without waiting.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "base/async/bell.hpp"
#include "hub/core/picture_item.hpp"
#include "protocol/console.hpp"

namespace lab::hub::console {

// Room in the reply queue: a sender waits while it is full.
inline constexpr std::size_t kReplyQueueSize = 64;
// Room in the picture queue: a picture that finds it full is dropped.
inline constexpr std::size_t kPictureQueueSize = 500;

using Picture = std::shared_ptr<const core::PictureItem>;

// A successful setup, login or resume of this console, for its relay: the
// `auth` answer, after which the relay writes the login sequence and from
// then on passes the hub's events to the console.
struct LoggedIn {
  std::string request_id;
  protocol::AuthResult result;  // ok, with the user and the token
};

// What the reply queue holds: an answer for this console, or a login.
using Reply = std::variant<protocol::ConsoleEvent, LoggedIn>;

class ConsoleInbox {
 public:
  explicit ConsoleInbox(const boost::asio::any_io_executor& executor);
  ~ConsoleInbox();
  ConsoleInbox(const ConsoleInbox&) = delete;
  ConsoleInbox& operator=(const ConsoleInbox&) = delete;

  // Puts a reply in the queue, waiting while it is full. False when the
  // queue is closed (the relay has ended): the reply is dropped. Any task
  // may call it.
  boost::asio::awaitable<bool> put_reply(Reply reply);
  // Puts a picture in the queue without waiting; false when it was dropped
  // (the queue is full or closed).
  bool offer_picture(Picture picture);

  // The relay's side: the oldest item, none when the queue is empty.
  std::optional<Reply> try_take_reply();
  std::optional<Picture> try_take_picture();
  // Rung whenever an item is put in.
  const Bell& bell() const { return bell_; }

  // Ends both queues: waiting and later senders get false, and what is left
  // is dropped. Called when the relay ends.
  void close();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  Bell bell_;
};

// A handle on one console's reply queue, for the session, the dispatcher
// and the tasks the dispatcher starts for that console.
using ReplySender = std::shared_ptr<ConsoleInbox>;

// Sends an answer to one console: puts it on its reply queue, waiting while
// the queue is full. When the console has gone the event is dropped and the
// caller carries on as if it had been sent.
boost::asio::awaitable<void> reply_to_console(ReplySender sender, protocol::ConsoleEvent event);

// The `done` answer of one request: ok when there is no error, else not ok
// with the error's text.
inline protocol::ev::Done done_of(std::string request_id, std::optional<std::string> error) {
  return protocol::ev::Done{.request_id = std::move(request_id), .ok = !error.has_value(), .error = std::move(error)};
}

}  // namespace lab::hub::console
