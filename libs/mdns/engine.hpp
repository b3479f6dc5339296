#pragma once

// The part of the mDNS responder and browser that knows no sockets and no
// clock: it is handed each datagram and the time, and says what to send and
// when it next wants to be woken. A socket thread drives it in programs; the
// tests drive it over an in-memory link with a time of their own.

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include <boost/asio/ip/address.hpp>

namespace lab::mdns {

using TimePoint = std::chrono::steady_clock::time_point;

// Where a datagram came from or goes to.
struct Peer {
  boost::asio::ip::address address;
  std::uint16_t port = 0;
  bool operator==(const Peer&) const = default;
};

// A datagram to send: to one peer, or (none) to the multicast group on every
// interface in use.
struct Outgoing {
  std::vector<std::uint8_t> bytes;
  std::optional<Peer> to;
};

class Engine {
 public:
  virtual ~Engine() = default;

  // A datagram arrived. Malformed ones are dropped whole.
  virtual void on_datagram(std::span<const std::uint8_t> bytes, const Peer& from, TimePoint now) = 0;
  // The wake-up time asked for has come (or passed).
  virtual void on_time(TimePoint now) = 0;
  // When the engine wants on_time next; none when it waits only for datagrams.
  virtual std::optional<TimePoint> next_wakeup() const = 0;
  // The datagrams to send now, oldest first; the engine forgets them.
  virtual std::vector<Outgoing> take_outgoing() = 0;
};

}  // namespace lab::mdns
