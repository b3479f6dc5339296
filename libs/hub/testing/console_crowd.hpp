#pragma once

// Many console connections at once, for load tests and benchmarks: every
// connection reads all the time on one client thread and only counts what
// it receives by the event's "type".

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace lab::hub::testing {

class ConsoleCrowd {
 public:
  struct Impl;
  ~ConsoleCrowd();

  // Opens `count` WebSockets on "/console" and waits for every welcome;
  // none when one of them fails within `limit`.
  static std::unique_ptr<ConsoleCrowd> connect(const std::string& host, std::uint16_t port, std::size_t count,
                                               std::chrono::milliseconds limit = std::chrono::seconds(20));

  // Sends the same text on every connection; false when a write failed.
  bool send_to_all(const std::string& text);

  // Messages of this "type" received so far on all connections together
  // ("device", "snapshot", ...).
  std::uint64_t received(const std::string& type) const;
  // Messages received so far on all connections.
  std::uint64_t received_in_all() const;
  // Waits until received(type) reaches `count`; false after `limit`.
  bool wait_for(const std::string& type, std::uint64_t count, std::chrono::milliseconds limit);
  // Waits until nothing arrives for `quiet`; gives the time the last
  // message arrived.
  std::chrono::steady_clock::time_point wait_quiet(std::chrono::milliseconds quiet);

 private:
  explicit ConsoleCrowd(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace lab::hub::testing
