#pragma once

// The churn scenario's count of lost acks. A PC that labsim drops on purpose
// while a command runs may be named in the result as not reached, whether or
// not it wrote its ack first: that is the drop, not the hub. An ack is lost
// when a PC that stayed connected wrote it and the result still names the PC
// as failed.
//
// The hub sends commands of its own too: a PC that comes back unlocked while
// its lock is wanted is locked again at once. When such a PC comes back just
// as an "unlock all" starts, it can ack the re-lock inside that command's
// window and still not be one of the PCs the unlock went to (it left again,
// or was not online yet, when the hub worked out the targets). Only acks of
// commands with the console command's action are taken as its own. (The
// churn alternates lock and unlock; an unlock forgets every wanted lock, so a
// re-lock inside a lock's window goes only to a PC that acked that lock.)

#include <algorithm>
#include <cstddef>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "protocol/console.hpp"

namespace lab::labsim {

// An ack a PC wrote, with the action of the command it answered ("lock").
struct PcAck {
  std::string device_id;
  std::string action;
};

// What the PCs did since the last look: their acks, and the device ids of
// the PCs that ended their connection on purpose (churn).
struct FleetLog {
  std::vector<PcAck> acks;
  std::vector<std::string> dropped;
};

// One console command's share of the log: the device ids of the PCs that
// acked a command with its action, and of those that ended their connection
// on purpose; `other_acks` counts the acks of other actions left out.
struct FleetWindow {
  std::vector<std::string> acked;
  std::vector<std::string> dropped;
  std::size_t other_acks = 0;
};

inline FleetWindow command_window(FleetLog log, std::string_view action) {
  FleetWindow window{.dropped = std::move(log.dropped)};
  for (auto& ack : log.acks) {
    if (ack.action == action) {
      window.acked.push_back(std::move(ack.device_id));
    } else {
      ++window.other_acks;
    }
  }
  return window;
}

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
