#pragma once

#include <cstdint>
#include <mutex>
#include <shared_mutex>
#include <string_view>
#include <type_traits>
#include <utility>

namespace lab {

// A lock's place in its program's lock order: a thread may take a lock only
// when its rank is above the rank of every lock the thread already holds.
// A program writes its order once, as a scoped enum of ranks beside the
// order's comment, and each lock takes its rank where it is declared:
//
//   enum class HubLock : std::uint16_t { devices = 40, watching = 50, ... };
//   RwNamedLock<DeviceTable> table_{"devices lock", HubLock::devices};
//
// Debug and sanitizer builds check the order at every lock(): taking a lock
// against it aborts with the names of both locks, before the thread can
// block on it. Release builds (NDEBUG) keep no rank and check nothing.
class LockRank {
 public:
  // The rank of a lock under which no lock is ever taken (a store's lock, a
  // lock always taken alone). Two such locks are never held at once.
  static constexpr std::uint16_t kInnermost = 0xFFFF;

  // A rank from a program's lock order (implicit, so a lock's declaration
  // can name the enumerator).
  template <class Order>
  requires std::is_scoped_enum_v<Order> && std::is_same_v<std::underlying_type_t<Order>, std::uint16_t>
  constexpr LockRank(Order rank) noexcept : value_(std::to_underlying(rank)) {}  // NOLINT(google-explicit-constructor)

  static constexpr LockRank innermost() noexcept { return LockRank(kInnermost); }
  constexpr std::uint16_t value() const noexcept { return value_; }

 private:
  constexpr explicit LockRank(std::uint16_t value) noexcept : value_(value) {}
  std::uint16_t value_;
};

namespace detail {

#ifdef NDEBUG
inline constexpr bool kLockOrderChecked = false;

// Release builds: nothing kept, nothing checked.
struct LockOrderCheck {
  constexpr explicit LockOrderCheck(LockRank) noexcept {}
};
class HeldLock {
 public:
  HeldLock(const LockOrderCheck&, const void*, std::string_view) noexcept {}
};
#else
inline constexpr bool kLockOrderChecked = true;

// Records `lock` as held by this thread, or aborts naming it and the lock
// held whose rank is not below `rank`.
void taking_lock(const void* lock, LockRank rank, std::string_view name);
// Forgets `lock` (held by this thread), or aborts naming it.
void released_lock(const void* lock, std::string_view name);

struct LockOrderCheck {
  constexpr explicit LockOrderCheck(LockRank rank_in) noexcept : rank(rank_in) {}
  LockRank rank;
};

// One lock a guard holds, in this thread's list from its construction (before
// the thread blocks on the lock) to its destruction (after the unlock).
class HeldLock {
 public:
  HeldLock(const LockOrderCheck& check, const void* lock, std::string_view name) : lock_(lock), name_(name) {
    taking_lock(lock, check.rank, name);
  }
  HeldLock(HeldLock&& other) noexcept : lock_(std::exchange(other.lock_, nullptr)), name_(other.name_) {}
  HeldLock& operator=(HeldLock&&) = delete;
  ~HeldLock() {
    if (lock_) released_lock(lock_, name_);
  }

 private:
  const void* lock_;
  std::string_view name_;
};
#endif

}  // namespace detail

// Data that can only be reached while its lock is held. The name is the
// lock's name in the owning record's lock-order comment ("devices lock"),
// the rank its place in that order (see LockRank).
//
//   NamedLock<RoomTable> room_{"room lock", HubLock::room};
//   auto room = room_.lock();   // room->... while `room` lives
//
// Never hold a guard across co_await: the order is kept per thread.
template <class T>
class NamedLock {
 public:
  class Guard {
   public:
    T* operator->() const noexcept { return data_; }
    T& operator*() const noexcept { return *data_; }

   private:
    friend class NamedLock;
    Guard(const NamedLock& owner, std::mutex& m, T& data)
        : held_(owner.check_, &m, owner.name_), lock_(m), data_(&data) {}
    [[no_unique_address]] detail::HeldLock held_;
    std::unique_lock<std::mutex> lock_;
    T* data_;
  };

  template <class... Args>
  explicit NamedLock(std::string_view name, LockRank rank, Args&&... args)
      : name_(name), check_(rank), data_(std::forward<Args>(args)...) {}

  NamedLock(const NamedLock&) = delete;
  NamedLock& operator=(const NamedLock&) = delete;

  [[nodiscard]] Guard lock() { return Guard(*this, mutex_, data_); }
  std::string_view name() const noexcept { return name_; }

 private:
  std::string_view name_;
  [[no_unique_address]] detail::LockOrderCheck check_;
  std::mutex mutex_;
  T data_;
};

// A read-write variant: many readers or one writer. A thread that holds it
// for reading may not take it again, for reading either: a writer waiting
// between the two would block both.
template <class T>
class RwNamedLock {
 public:
  class ReadGuard {
   public:
    const T* operator->() const noexcept { return data_; }
    const T& operator*() const noexcept { return *data_; }

   private:
    friend class RwNamedLock;
    ReadGuard(const RwNamedLock& owner, std::shared_mutex& m, const T& data)
        : held_(owner.check_, &m, owner.name_), lock_(m), data_(&data) {}
    [[no_unique_address]] detail::HeldLock held_;
    std::shared_lock<std::shared_mutex> lock_;
    const T* data_;
  };

  class WriteGuard {
   public:
    T* operator->() const noexcept { return data_; }
    T& operator*() const noexcept { return *data_; }

   private:
    friend class RwNamedLock;
    WriteGuard(const RwNamedLock& owner, std::shared_mutex& m, T& data)
        : held_(owner.check_, &m, owner.name_), lock_(m), data_(&data) {}
    [[no_unique_address]] detail::HeldLock held_;
    std::unique_lock<std::shared_mutex> lock_;
    T* data_;
  };

  template <class... Args>
  explicit RwNamedLock(std::string_view name, LockRank rank, Args&&... args)
      : name_(name), check_(rank), data_(std::forward<Args>(args)...) {}

  RwNamedLock(const RwNamedLock&) = delete;
  RwNamedLock& operator=(const RwNamedLock&) = delete;

  [[nodiscard]] ReadGuard read() const { return ReadGuard(*this, mutex_, data_); }
  [[nodiscard]] WriteGuard write() { return WriteGuard(*this, mutex_, data_); }
  std::string_view name() const noexcept { return name_; }

 private:
  std::string_view name_;
  [[no_unique_address]] detail::LockOrderCheck check_;
  mutable std::shared_mutex mutex_;
  T data_;
};

}  // namespace lab
