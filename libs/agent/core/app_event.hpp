#pragma once

// What the student apps tell the hub link, through the pipe server: a
// bounded queue of 8 events, read by the link one at a time in arrival
// order.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "base/error.hpp"

namespace lab::agent::core {

struct RaiseHand {
  std::optional<std::string> note;  // cleaned and cut to 500 characters by the pipe server
  bool operator==(const RaiseHand&) const = default;
};
struct LowerHand {
  bool operator==(const LowerHand&) const = default;
};
struct FilesSaved {
  std::string share_id;
  std::optional<std::string> error;  // none: delivered
  bool operator==(const FilesSaved&) const = default;
};

using AppEvent = std::variant<RaiseHand, LowerHand, FilesSaved>;

inline constexpr std::size_t kAppEventQueueSize = 8;

// The queue. Copies share it; any thread may send.
class AppEventQueue {
 public:
  explicit AppEventQueue(const boost::asio::any_io_executor& executor, std::size_t capacity = kAppEventQueueSize);

  // Puts `event` in when there is room; false when the queue is full or
  // closed.
  bool try_send(AppEvent event) const;
  // Waits for room; fails with Errc::closed once the queue is closed.
  boost::asio::awaitable<Result<>> send(AppEvent event) const;
  // The next event; Errc::closed once the queue is closed and empty.
  boost::asio::awaitable<Result<AppEvent>> receive() const;
  void close() const;

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace lab::agent::core
