#pragma once

// Broadcast<T>: one sender, any number of subscribers, and a ring of the last
// `capacity` items.
//
//   Broadcast<Event> events{256};
//   auto sub = events.subscribe();        // sees items sent from now on
//   events.send(Event{...});              // never waits; false: nobody listens
//   Received<Event> r = co_await sub.receive();
//
// - send() stores the item once (as a shared_ptr<const T>) and never waits.
//   With no subscriber the item is dropped and send() returns false.
// - Every subscriber sees every item in the order sent.
// - A subscriber that falls more than `capacity` items behind gets one
//   `lagged` result telling how many items it lost, then goes on from the
//   oldest item the ring still holds.
// - Once the Broadcast is destroyed, a subscriber reads what the ring still
//   holds for it and then gets `closed`.
// - A slot is released as soon as every subscriber that was due to read it
//   has read it, skipped it or gone away.
//
// Waiting beside other sources (a console's relay waits on five): race
// ready() with the others and call try_receive() once it has won. ready()
// takes nothing from the ring, so a ready() that loses the race, is
// cancelled, or whose completion is thrown away by an `||` loses nothing.
// receive() also takes an item only after its wait has ended uncancelled,
// but an `||` may still discard the result of an operand that finished
// second, so receive() is for a task that waits on this subscriber alone.
//
// Thread safety: send() and subscribe() may be called from any thread. One
// Subscriber is used by one task at a time; different subscribers of one
// broadcast may be used from different threads. No lock is held across a
// co_await or while a waiter is woken.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

namespace lab {

// What one receive gives.
template <class T>
struct Received {
  enum class Kind : std::uint8_t {
    item,    // `item` holds the next item
    lagged,  // `missed` items were lost; the next receive gives the oldest one held
    closed,  // the sender is gone and nothing is left for this subscriber
    empty,   // nothing yet (try_receive only)
  };
  Kind kind = Kind::empty;
  std::shared_ptr<const T> item;
  std::uint64_t missed = 0;
  // For an item: its sequence number (the first item sent is 0).
  std::uint64_t sequence = 0;
};

namespace detail {

// One subscriber's position and its wake-up channel (defined in
// broadcast.cpp, made by the subscriber's first wait).
struct BroadcastWaker;
struct BroadcastCursor {
  BroadcastCursor();
  ~BroadcastCursor();
  BroadcastCursor(const BroadcastCursor&) = delete;
  BroadcastCursor& operator=(const BroadcastCursor&) = delete;

  std::uint64_t position = 0;  // sequence number of the next item to read; under the core's mutex
  bool armed = false;          // in the core's waiter list; under the core's mutex
  std::unique_ptr<BroadcastWaker> waker;
};

using CursorList = std::vector<std::shared_ptr<BroadcastCursor>>;

// The part of a broadcast that does not depend on the item type.
class BroadcastCore {
 public:
  explicit BroadcastCore(std::size_t capacity) : capacity_(capacity == 0 ? 1 : capacity) {}

  std::size_t capacity() const noexcept { return capacity_; }

  // Completes once `cursor` has something to read (an item, a lag or the
  // close). Cancelled, it ends with Asio's operation_aborted, as any Asio
  // operation awaited with use_awaitable does; it takes nothing either way.
  static boost::asio::awaitable<void> wait_ready(std::shared_ptr<BroadcastCore> core,
                                                 std::shared_ptr<BroadcastCursor> cursor);

 protected:
  // Wakes every cursor of the list; called without the mutex.
  static void wake(const CursorList& cursors) noexcept;
  // Under mutex_: takes the waiter list out.
  CursorList take_waiters_locked() noexcept;
  // Under mutex_: forgets a waiter.
  void disarm_locked(const std::shared_ptr<BroadcastCursor>& cursor) noexcept;
  // Under mutex_: sequence number of the oldest item the ring holds.
  std::uint64_t oldest_locked() const noexcept { return next_ > capacity_ ? next_ - capacity_ : 0; }

  mutable std::mutex mutex_;
  const std::size_t capacity_;
  std::uint64_t next_ = 0;  // sequence number of the next item sent
  std::size_t subscribers_ = 0;
  bool closed_ = false;
  CursorList waiters_;

 private:
  // Under the mutex: true when the cursor can read; otherwise arms it.
  bool ready_or_arm(const std::shared_ptr<BroadcastCursor>& cursor);
  void disarm(const std::shared_ptr<BroadcastCursor>& cursor);
};

template <class T>
class BroadcastState final : public BroadcastCore {
 public:
  explicit BroadcastState(std::size_t capacity) : BroadcastCore(capacity), slots_(capacity_) {}

  bool send(std::shared_ptr<const T> item) {
    std::shared_ptr<const T> overwritten;
    CursorList woken;
    {
      std::lock_guard lock(mutex_);
      if (subscribers_ == 0 || closed_) return false;
      Slot& slot = slots_[next_ % capacity_];
      overwritten = std::exchange(slot.item, std::move(item));
      slot.remaining = subscribers_;
      ++next_;
      woken = take_waiters_locked();
    }
    wake(woken);
    return true;
  }

  std::shared_ptr<BroadcastCursor> subscribe() {
    auto cursor = std::make_shared<BroadcastCursor>();
    std::lock_guard lock(mutex_);
    cursor->position = next_;
    ++subscribers_;
    return cursor;
  }

  void unsubscribe(const std::shared_ptr<BroadcastCursor>& cursor) noexcept {
    std::vector<std::shared_ptr<const T>> released;
    {
      std::lock_guard lock(mutex_);
      disarm_locked(cursor);
      for (std::uint64_t seq = std::max(cursor->position, oldest_locked()); seq < next_; ++seq) {
        if (auto item = release_one_locked(seq)) released.push_back(std::move(item));
      }
      --subscribers_;
    }
  }

  Received<T> try_receive(BroadcastCursor& cursor) {
    Received<T> result;
    std::shared_ptr<const T> released;
    std::lock_guard lock(mutex_);
    const std::uint64_t oldest = oldest_locked();
    if (cursor.position < oldest) {
      result.kind = Received<T>::Kind::lagged;
      result.missed = oldest - cursor.position;
      cursor.position = oldest;
    } else if (cursor.position < next_) {
      result.kind = Received<T>::Kind::item;
      result.item = slots_[cursor.position % capacity_].item;
      result.sequence = cursor.position;
      released = release_one_locked(cursor.position);
      ++cursor.position;
    } else if (closed_) {
      result.kind = Received<T>::Kind::closed;
    }
    return result;
  }

  void close() noexcept {
    CursorList woken;
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
      woken = take_waiters_locked();
    }
    wake(woken);
  }

  std::size_t subscriber_count() const {
    std::lock_guard lock(mutex_);
    return subscribers_;
  }

  std::uint64_t sent_count() const {
    std::lock_guard lock(mutex_);
    return next_;
  }

  // Slots that still hold an item (for tests of the release rule).
  std::size_t held_count() const {
    std::lock_guard lock(mutex_);
    std::size_t held = 0;
    for (const Slot& slot : slots_) held += slot.item != nullptr ? 1 : 0;
    return held;
  }

 private:
  struct Slot {
    std::shared_ptr<const T> item;
    std::size_t remaining = 0;  // subscribers still due to read it
  };

  // One subscriber is done with item `seq`; the slot lets the item go when
  // it was the last. Returns the released item so that it dies outside the lock.
  std::shared_ptr<const T> release_one_locked(std::uint64_t seq) noexcept {
    Slot& slot = slots_[seq % capacity_];
    if (slot.remaining > 0 && --slot.remaining == 0) return std::exchange(slot.item, nullptr);
    return nullptr;
  }

  std::vector<Slot> slots_;
};

}  // namespace detail

template <class T>
class Broadcast;

// A receiving end. Move-only; unsubscribes when destroyed.
template <class T>
class Subscriber {
 public:
  Subscriber(Subscriber&&) noexcept = default;
  Subscriber& operator=(Subscriber&& other) noexcept {
    if (this != &other) {
      reset();
      state_ = std::move(other.state_);
      cursor_ = std::move(other.cursor_);
    }
    return *this;
  }
  Subscriber(const Subscriber&) = delete;
  Subscriber& operator=(const Subscriber&) = delete;
  ~Subscriber() { reset(); }

  // Never waits: an item, a lag, closed, or empty when nothing is there yet.
  Received<T> try_receive() { return state_->try_receive(*cursor_); }

  // The items sent so far (on this broadcast, to anyone): the sequence
  // number the next item sent will get. An item whose `sequence` is below a
  // figure read earlier was sent before that reading.
  std::uint64_t sent_count() const { return state_->sent_count(); }

  // Completes when try_receive() would give something other than empty.
  // Takes nothing. Cancelled, it throws Asio's operation_aborted. The
  // subscriber may be moved while it waits, but must not be destroyed.
  boost::asio::awaitable<void> ready() { return detail::BroadcastCore::wait_ready(state_, cursor_); }

  // Waits for an item, a lag or the close (never empty).
  boost::asio::awaitable<Received<T>> receive() {
    for (;;) {
      Received<T> received = try_receive();
      if (received.kind != Received<T>::Kind::empty) co_return received;
      co_await ready();
    }
  }

 private:
  friend class Broadcast<T>;
  Subscriber(std::shared_ptr<detail::BroadcastState<T>> state, std::shared_ptr<detail::BroadcastCursor> cursor)
      : state_(std::move(state)), cursor_(std::move(cursor)) {}
  void reset() noexcept {
    if (state_ && cursor_) state_->unsubscribe(cursor_);
    state_.reset();
    cursor_.reset();
  }

  std::shared_ptr<detail::BroadcastState<T>> state_;
  std::shared_ptr<detail::BroadcastCursor> cursor_;
};

// The sending end. Move-only; destroying it closes the broadcast.
template <class T>
class Broadcast {
 public:
  // `capacity` items are kept for slow subscribers (at least 1).
  explicit Broadcast(std::size_t capacity) : state_(std::make_shared<detail::BroadcastState<T>>(capacity)) {}
  Broadcast(Broadcast&&) noexcept = default;
  Broadcast& operator=(Broadcast&& other) noexcept {
    if (this != &other) {
      close();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  Broadcast(const Broadcast&) = delete;
  Broadcast& operator=(const Broadcast&) = delete;
  ~Broadcast() { close(); }

  // A subscriber that sees every item sent after this call.
  Subscriber<T> subscribe() {
    auto cursor = state_->subscribe();
    return Subscriber<T>(state_, std::move(cursor));
  }

  // Puts one item in the ring without waiting. True when at least one
  // subscriber holds it; false (the item is dropped) when there is none.
  bool send(T item) { return state_->send(std::make_shared<const T>(std::move(item))); }
  bool send(std::shared_ptr<const T> item) { return state_->send(std::move(item)); }

  std::size_t subscriber_count() const { return state_->subscriber_count(); }
  std::size_t capacity() const noexcept { return state_->capacity(); }
  // Slots that still hold an item no subscriber has finished with.
  std::size_t held_count() const { return state_->held_count(); }

 private:
  void close() noexcept {
    if (state_) state_->close();
    state_.reset();
  }

  std::shared_ptr<detail::BroadcastState<T>> state_;
};

}  // namespace lab
