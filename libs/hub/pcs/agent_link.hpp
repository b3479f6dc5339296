#pragma once

// A PC's live connection: the three inlets of its writer (a queue of 32 hub
// messages, the watch-request cell and the presentation cell) and the
// record kept in the PC's DeviceRecord while it is online.
//
// The queue has many senders and one receiver. A non-waiting send
// (queue_to_agent) hands the message back when the queue is full or closed;
// a waiting send waits for room. The receiver's end closes the queue; the
// last sender's end lets the receiver read the end of the queue.
//
// A cell keeps one value and a version; its one sender replaces the value,
// its receiver sees that it changed and reads the newest. The cells'
// senders are held only by the link in the PC's record, so dropping the
// record closes them.
//
// The queue and both cells ring one bell, the writer's. Any thread.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "hub/core/bell.hpp"
#include "hub/core/presenting_state.hpp"
#include "hub/core/watching.hpp"
#include "protocol/hub_message.hpp"

namespace lab::hub::pcs {

inline constexpr std::size_t kAgentQueueCapacity = 32;

namespace detail {

struct QueueCore {
  QueueCore(core::Bell receiver, std::size_t capacity) : receiver_bell(std::move(receiver)), capacity(capacity) {}
  std::mutex mutex;
  std::deque<protocol::HubMessage> items;
  core::Bell receiver_bell;
  const std::size_t capacity;
  std::size_t senders = 0;
  bool receiver_gone = false;
  std::vector<core::Bell> waiting_senders;  // rung when room is made or the queue closes
};

template <class T>
struct CellCore {
  CellCore(core::Bell bell_in, T initial) : bell(std::move(bell_in)), value(std::move(initial)) {}
  std::mutex mutex;
  core::Bell bell;
  T value;
  std::uint64_t version = 0;
  bool sender_gone = false;
};

}  // namespace detail

// Why a send failed.
enum class QueueError : std::uint8_t { full, closed };

// A sender of a PC's queue; copies are more senders.
class AgentSender {
 public:
  AgentSender() = default;
  explicit AgentSender(std::shared_ptr<detail::QueueCore> core);
  AgentSender(const AgentSender& other);
  AgentSender& operator=(const AgentSender& other);
  AgentSender(AgentSender&& other) noexcept = default;
  AgentSender& operator=(AgentSender&& other) noexcept;
  ~AgentSender();

  // Queues at once; the message comes back with the reason when the queue
  // is full or closed.
  std::optional<std::pair<QueueError, protocol::HubMessage>> try_send(protocol::HubMessage message) const;
  // Waits for room, then queues; false when the queue is (or becomes) closed.
  boost::asio::awaitable<bool> send(protocol::HubMessage message) const;
  // True once the receiver is gone.
  bool closed() const;
  // Completes once the receiver is gone (at once when it is); a wait that
  // is cancelled loses nothing.
  boost::asio::awaitable<void> wait_closed() const;

 private:
  void release();
  std::shared_ptr<detail::QueueCore> core_;
};

// The writer's end of the queue. Dropping it closes the queue.
class AgentReceiver {
 public:
  explicit AgentReceiver(std::shared_ptr<detail::QueueCore> core) : core_(std::move(core)) {}
  AgentReceiver(AgentReceiver&&) noexcept = default;
  AgentReceiver& operator=(AgentReceiver&&) = delete;
  ~AgentReceiver();

  enum class Kind : std::uint8_t { message, empty, ended };
  struct Taken {
    Kind kind = Kind::empty;
    std::optional<protocol::HubMessage> message;
  };
  // The next message without waiting; ended once every sender is gone and
  // nothing is left.
  Taken try_receive();

 private:
  std::shared_ptr<detail::QueueCore> core_;
};

// The non-waiting send of everything that may be dropped when a PC is
// slow or gone: the message back on failure.
inline std::optional<std::pair<QueueError, protocol::HubMessage>> queue_to_agent(const AgentSender& sender,
                                                                                 protocol::HubMessage message) {
  return sender.try_send(std::move(message));
}

template <class T>
class CellSender {
 public:
  explicit CellSender(std::shared_ptr<detail::CellCore<T>> core) : core_(std::move(core)) {}
  CellSender(CellSender&&) noexcept = default;
  CellSender& operator=(CellSender&&) = delete;
  CellSender(const CellSender&) = delete;
  ~CellSender() {
    if (!core_) return;
    {
      std::lock_guard lock(core_->mutex);
      core_->sender_gone = true;
    }
    core_->bell.ring();
  }
  // Replaces the value; the receiver sees a change.
  void set(T value) const {
    {
      std::lock_guard lock(core_->mutex);
      core_->value = std::move(value);
      ++core_->version;
    }
    core_->bell.ring();
  }

 private:
  std::shared_ptr<detail::CellCore<T>> core_;
};

template <class T>
class CellReceiver {
 public:
  explicit CellReceiver(std::shared_ptr<detail::CellCore<T>> core) : core_(std::move(core)) {}
  // True when the value changed since last taken (a new receiver sees the
  // start as a change).
  bool changed() const {
    std::lock_guard lock(core_->mutex);
    return !seen_ || core_->version != *seen_;
  }
  bool closed() const {
    std::lock_guard lock(core_->mutex);
    return core_->sender_gone;
  }
  // A copy of the newest value, now seen.
  T take() {
    std::lock_guard lock(core_->mutex);
    seen_ = core_->version;
    return core_->value;
  }

 private:
  std::shared_ptr<detail::CellCore<T>> core_;
  std::optional<std::uint64_t> seen_;
};

using WatchValue = std::optional<core::WatchRequest>;
using WatchSender = CellSender<WatchValue>;
using WatchReceiver = CellReceiver<WatchValue>;
using PresentingSender = CellSender<core::PresentingState>;
using PresentingReceiver = CellReceiver<core::PresentingState>;

template <class T>
std::pair<CellSender<T>, CellReceiver<T>> new_cell(core::Bell bell, T initial) {
  auto shared = std::make_shared<detail::CellCore<T>>(std::move(bell), std::move(initial));
  return {CellSender<T>(shared), CellReceiver<T>(shared)};
}

// A new queue of 32 messages whose receiver is woken by `bell`.
std::pair<AgentSender, AgentReceiver> new_agent_queue(core::Bell bell, std::size_t capacity = kAgentQueueCapacity);

// The live connection in a PC's record.
struct AgentLink {
  std::uint64_t link_id = 0;
  std::string peer_addr;
  AgentSender queue;
  WatchSender watch;
  PresentingSender presenting;
  std::set<std::string> features;
  bool files = false;
};

}  // namespace lab::hub::pcs
