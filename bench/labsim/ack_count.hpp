#pragma once

// The churn scenario's count of lost acks. A PC that labsim drops on purpose
// while a command runs may be named in the result as not reached, whether or
// not it wrote its ack first: that is the drop, not the hub. An ack is lost
// when a PC that stayed connected wrote it and the result still names the PC
// as failed.

#include <algorithm>
#include <cstddef>
#include <set>
#include <string>
#include <vector>

#include "protocol/console.hpp"

namespace lab::labsim {

// What the PCs did since the last look: the device ids of the PCs that wrote
// an ack, and of those that ended their connection on purpose (churn).
struct FleetWindow {
  std::vector<std::string> acked;
  std::vector<std::string> dropped;
};

// How the hub accounted one command's acks.
struct AckTally {
  std::size_t lost = 0;           // acked, stayed connected, named failed
  std::size_t dropped_acked = 0;  // acked, then dropped on purpose
  // The result counts every PC it was sent to (sent = ok + failed), and at
  // least every PC that acked and is not named failed as ok.
  bool accounted = true;
};

inline AckTally tally_acks(const FleetWindow& window, const protocol::CommandResult& result) {
  const std::set<std::string> dropped(window.dropped.begin(), window.dropped.end());
  const std::set<std::string> acked(window.acked.begin(), window.acked.end());
  std::set<std::string> failed;
  for (const auto& failure : result.failed) failed.insert(failure.device_id);
  AckTally tally;
  std::size_t acked_ok = 0;
  for (const auto& id : acked) {
    if (dropped.contains(id)) {
      ++tally.dropped_acked;
      if (!failed.contains(id)) ++acked_ok;
    } else if (failed.contains(id)) {
      ++tally.lost;
    } else {
      ++acked_ok;
    }
  }
  tally.accounted = result.sent == result.ok + result.failed.size() && acked_ok <= result.ok;
  return tally;
}

}  // namespace lab::labsim
