#pragma once

#include <mutex>
#include <shared_mutex>
#include <string_view>
#include <utility>

namespace lab {

// Data that can only be reached while its lock is held. The name is the
// lock's name in the owning record's lock-order comment ("devices lock").
//
//   NamedLock<RoomTable> room_{"room lock"};
//   auto room = room_.lock();   // room->... while `room` lives
//
// Never hold a guard across co_await.
template <class T>
class NamedLock {
 public:
  class Guard {
   public:
    T* operator->() const noexcept { return data_; }
    T& operator*() const noexcept { return *data_; }

   private:
    friend class NamedLock;
    Guard(std::mutex& m, T& data) : lock_(m), data_(&data) {}
    std::unique_lock<std::mutex> lock_;
    T* data_;
  };

  template <class... Args>
  explicit NamedLock(std::string_view name, Args&&... args) : name_(name), data_(std::forward<Args>(args)...) {}

  NamedLock(const NamedLock&) = delete;
  NamedLock& operator=(const NamedLock&) = delete;

  [[nodiscard]] Guard lock() { return Guard(mutex_, data_); }
  std::string_view name() const noexcept { return name_; }

 private:
  std::string_view name_;
  std::mutex mutex_;
  T data_;
};

// A read-write variant: many readers or one writer.
template <class T>
class RwNamedLock {
 public:
  class ReadGuard {
   public:
    const T* operator->() const noexcept { return data_; }
    const T& operator*() const noexcept { return *data_; }

   private:
    friend class RwNamedLock;
    ReadGuard(std::shared_mutex& m, const T& data) : lock_(m), data_(&data) {}
    std::shared_lock<std::shared_mutex> lock_;
    const T* data_;
  };

  class WriteGuard {
   public:
    T* operator->() const noexcept { return data_; }
    T& operator*() const noexcept { return *data_; }

   private:
    friend class RwNamedLock;
    WriteGuard(std::shared_mutex& m, T& data) : lock_(m), data_(&data) {}
    std::unique_lock<std::shared_mutex> lock_;
    T* data_;
  };

  template <class... Args>
  explicit RwNamedLock(std::string_view name, Args&&... args) : name_(name), data_(std::forward<Args>(args)...) {}

  RwNamedLock(const RwNamedLock&) = delete;
  RwNamedLock& operator=(const RwNamedLock&) = delete;

  [[nodiscard]] ReadGuard read() const { return ReadGuard(mutex_, data_); }
  [[nodiscard]] WriteGuard write() { return WriteGuard(mutex_, data_); }
  std::string_view name() const noexcept { return name_; }

 private:
  std::string_view name_;
  mutable std::shared_mutex mutex_;
  T data_;
};

}  // namespace lab
