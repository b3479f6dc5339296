#include "base/clock.hpp"

namespace lab {

std::uint64_t SystemClock::wall_ms() const {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
  // A clock set before 1970 reads as the epoch rather than wrapping around.
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

Clock::SteadyPoint SystemClock::steady() const {
  return std::chrono::steady_clock::now();
}

const SystemClock& SystemClock::instance() {
  static const SystemClock clock;
  return clock;
}

}  // namespace lab
