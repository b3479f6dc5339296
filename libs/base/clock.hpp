#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

namespace lab {

// The time source every piece of logic takes, so tests can move time by hand.
// wall_ms(): milliseconds since the Unix epoch (the protocol's times).
// steady(): a monotonic clock for deadlines and intervals.
class Clock {
 public:
  using SteadyPoint = std::chrono::steady_clock::time_point;

  virtual ~Clock() = default;
  virtual std::uint64_t wall_ms() const = 0;
  virtual SteadyPoint steady() const = 0;
};

// The real clock.
class SystemClock final : public Clock {
 public:
  std::uint64_t wall_ms() const override;
  SteadyPoint steady() const override;

  // One shared instance for programs.
  static const SystemClock& instance();
};

// A clock that only moves when told to. Thread-safe.
class ManualClock final : public Clock {
 public:
  explicit ManualClock(std::uint64_t wall_ms = 1'700'000'000'000ULL) : wall_ms_(wall_ms) {}

  std::uint64_t wall_ms() const override { return wall_ms_.load(); }
  SteadyPoint steady() const override { return SteadyPoint(std::chrono::milliseconds(steady_ms_.load())); }

  void advance(std::chrono::milliseconds by) {
    wall_ms_ += static_cast<std::uint64_t>(by.count());
    steady_ms_ += by.count();
  }
  void set_wall_ms(std::uint64_t ms) { wall_ms_ = ms; }

 private:
  std::atomic<std::uint64_t> wall_ms_;
  std::atomic<std::int64_t> steady_ms_{1'000'000};
};

}  // namespace lab
