#pragma once

// The shared state of one live connection on a TLS listener, and the table
// that keeps at most so many live connections per client address.

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include "hub/net/address_counter.hpp"

namespace lab::hub::net::detail {

enum class CloseReason : std::uint8_t {
  none = 0,
  not_websocket_in_time = 1,
  oldest_of_address = 2,
};

// The text of a connection's close reason, as its next read or write fails.
std::string_view close_reason_text(CloseReason reason) noexcept;

// Shared by the connection's stream, its peer record, the per-address table
// and (weakly) its deadline watch. close() may be called from any thread: it
// shuts the socket down, which ends a pending read or write on the
// connection's own strand; the socket itself is closed by its owner there.
class Conn {
 public:
  explicit Conn(int fd) : fd_(fd) {}

  // Set when the connection's request was answered with 101.
  std::atomic<bool> websocket{false};

  // Sets the reason once (a connection keeps its first reason) and shuts
  // the socket down. Returns false when a reason was already set.
  bool close(CloseReason reason);
  CloseReason close_reason() const noexcept { return close_reason_.load(); }

  // Called by the socket's owner just before it closes the socket, so that
  // a late close() never touches a reused descriptor.
  void forget_socket();

 private:
  std::atomic<CloseReason> close_reason_{CloseReason::none};
  std::mutex mutex_;
  int fd_;
};

// Calls conn->forget_socket() when destroyed. Keep it declared after the
// socket's owner, so that it goes first.
struct ConnSocketGuard {
  std::shared_ptr<Conn> conn;
  ConnSocketGuard(std::shared_ptr<Conn> c) : conn(std::move(c)) {}
  ConnSocketGuard(ConnSocketGuard&& other) noexcept = default;
  ConnSocketGuard& operator=(ConnSocketGuard&&) = delete;
  ~ConnSocketGuard() {
    if (conn) conn->forget_socket();
  }
};

// Live connections per client address, oldest first. Loopback addresses are
// never entered. Thread-safe; the eviction's close happens under its mutex.
class ConnectionsByAddress : public std::enable_shared_from_this<ConnectionsByAddress> {
 public:
  explicit ConnectionsByAddress(std::size_t cap) : cap_(cap) {}

  // Removes its connection from the table when destroyed.
  class Entry {
   public:
    Entry(Entry&& other) noexcept;
    Entry& operator=(Entry&&) = delete;
    ~Entry();

   private:
    friend class ConnectionsByAddress;
    Entry(std::shared_ptr<ConnectionsByAddress> table, IpAddress address, std::shared_ptr<Conn> conn)
        : table_(std::move(table)), address_(address), conn_(std::move(conn)) {}
    std::shared_ptr<ConnectionsByAddress> table_;
    IpAddress address_;
    std::shared_ptr<Conn> conn_;
  };

  // Enters a new connection. When the address already holds `cap` or more,
  // its oldest is taken out and closed as the oldest of its address (at most
  // one). Returns none for a loopback address.
  std::optional<Entry> add(const IpAddress& address, std::shared_ptr<Conn> conn);

  std::size_t count(const IpAddress& address) const;

 private:
  void remove(const IpAddress& address, const Conn* conn);

  const std::size_t cap_;
  mutable std::mutex mutex_;
  std::map<IpAddress, std::deque<std::shared_ptr<Conn>>> table_;
};

// A fixed number of handshake permits, taken without waiting.
class Permits : public std::enable_shared_from_this<Permits> {
 public:
  explicit Permits(std::uint64_t total) : total_(total) {}

  class Permit {
   public:
    Permit(Permit&& other) noexcept : owner_(std::move(other.owner_)) {}
    Permit& operator=(Permit&&) = delete;
    ~Permit() {
      if (owner_) owner_->in_use_.fetch_sub(1);
    }

   private:
    friend class Permits;
    explicit Permit(std::shared_ptr<Permits> owner) : owner_(std::move(owner)) {}
    std::shared_ptr<Permits> owner_;
  };

  std::optional<Permit> try_take();
  std::uint64_t in_use() const noexcept { return in_use_.load(); }

 private:
  const std::uint64_t total_;
  std::atomic<std::uint64_t> in_use_{0};
};

}  // namespace lab::hub::net::detail
