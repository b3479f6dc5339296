#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include "base/error.hpp"
#include "mdns/engine.hpp"
#include "mdns/options.hpp"

namespace lab::mdns::detail {

// One UDP socket on the mDNS port, joined to the group on each planned
// interface, and the thread that feeds an engine from it: datagrams, its
// wake-ups and the steps other threads post. After every step it sends what
// the engine queued (group datagrams once per interface) and calls
// `after_step` on its thread.
class Station {
 public:
  using Step = std::function<void(Engine&, TimePoint)>;

  // Opens the socket and starts the thread. Fails with Errc::io when the
  // socket cannot be opened, bound or joined.
  [[nodiscard]] static Result<std::unique_ptr<Station>> start(const Options& options, const InterfacePlan& plan,
                                                              std::unique_ptr<Engine> engine,
                                                              std::function<void()> after_step);

  // Runs `step` on the station's thread; with `stop_after`, the station
  // closes once the step's datagrams are sent. Steps posted after the close
  // are dropped.
  void post(Step step, bool stop_after = false);
  // Closes the socket and ends the thread; datagrams not yet sent are lost.
  void close();
  // Waits up to `limit` for the thread to end; true when it has.
  bool wait_stopped(std::chrono::milliseconds limit);

  ~Station();
  Station(const Station&) = delete;
  Station& operator=(const Station&) = delete;

  struct Impl;

 private:
  explicit Station(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace lab::mdns::detail
