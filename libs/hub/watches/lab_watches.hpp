#pragma once

// The hub's two background watches over its PCs. The silence and class
// watch, every 2 s: PCs not heard from for more than 15 s go offline, the
// class ends once it has run 4 hours, and the audit trail is pruned every
// 6 hours. The device watch, every 20 s: the last known address of every
// PC that is not online is probed over TCP, so that a PC that is on while
// its agent is silent shows as missing rather than offline.
//
// Each tick's work is a plain function of the parts and the time, which
// tests drive with a ManualClock; the loops only wait for the next tick.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "base/async/blocking.hpp"
#include "base/async/kept.hpp"
#include "base/error.hpp"
#include "hub/classes/class_service.hpp"
#include "hub/shares/share_settling.hpp"

namespace lab::hub::watches {

inline constexpr std::uint64_t kAuditPruneEveryMs = 21'600'000;
inline constexpr std::chrono::milliseconds kProbeTimeout{1'500};
inline constexpr std::uint16_t kProbePort = 7;

// The parts of the hub the silence and class watch touches.
struct SilenceParts {
  std::chrono::milliseconds silent_after;
  std::uint32_t audit_retention_days;
  classes::ClassParts classes;
  shares::ShareEnd shares;
};

// The watch's own memory: when the audit trail was last pruned (ms).
struct SilenceWatch {
  std::uint64_t last_prune = 0;
};

// Every online PC last heard before now minus silent_after goes offline,
// under one hold of "devices lock"; then for each, in table order, INFO "PC
// went silent" {device} and its device event. Gives the ids.
std::vector<std::string> mark_silent(core::Devices& devices, core::EventBroadcast& events, std::uint64_t now,
                                     std::chrono::milliseconds silent_after);

// One tick of the silence and class watch at `now`: silence, the shares'
// deadlines, the 4-hour class end, and the audit prune once more than 6
// hours have passed since the last (or the start). Blocks (store work):
// run it on the blocking pool.
void silence_tick(const SilenceParts& parts, SilenceWatch& watch, std::uint64_t now);

// A PC the device watch probes: its id and its last known address.
struct ProbeTarget {
  std::string device_id;
  std::string address;  // an IP address, without port
};

// The PCs that are not online and have a last known address, in table
// order; loopback addresses only with `probe_loopback`. Takes "devices
// lock" for reading.
std::vector<ProbeTarget> probe_targets(const core::Devices& devices, bool probe_loopback);

// The device watch's change for one probed PC, under the caller's write
// hold of "devices lock": offline and on becomes missing, missing and not on
// becomes offline; gives the new view then, none otherwise (an online PC,
// an unchanged one, or one removed meanwhile).
std::optional<protocol::DeviceView> device_watch_entry(core::DeviceTable& devices, const std::string& device_id,
                                                       bool on);

// Applies one tick's probe results in order, then for each changed PC: a PC
// now missing logs WARN "PC is on but its agent is silent" {device, host};
// every change sends its device event. Gives the changed views.
std::vector<protocol::DeviceView> apply_probes(core::Devices& devices, core::EventBroadcast& events,
                                               const std::vector<std::pair<std::string, bool>>& results);

// True when a TCP connection to port 7 of `address` is made (and closed at
// once) or refused within `timeout`; false when the time runs out first or
// on any other error.
boost::asio::awaitable<bool> probe_pc_tcp(std::string address, std::chrono::milliseconds timeout);

// How the device watch probes one address; tests put in their own.
using Prober = std::function<boost::asio::awaitable<bool>(std::string address)>;
Prober tcp_prober();

// The parts of the hub the device watch touches.
struct DeviceWatchParts {
  core::Devices& devices;
  core::EventBroadcast& events;
  const Clock& clock;
  bool probe_loopback;
};

// One tick of the device watch: probes every target at once, waits for all,
// then applies the results.
boost::asio::awaitable<void> device_watch_tick(DeviceWatchParts parts, Prober prober);

// The loops, until cancelled: a tick at once, then one per period, each
// next expiry computed from the start on the hub's clock. The silence
// ticks, every `every`, run on `pool`.
boost::asio::awaitable<Result<>> silence_and_class_watch(Kept<SilenceParts> parts, std::chrono::milliseconds every,
                                                         std::shared_ptr<BlockingPool> pool);
boost::asio::awaitable<Result<>> device_watch(Kept<DeviceWatchParts> parts, std::chrono::milliseconds interval,
                                              Prober prober);

}  // namespace lab::hub::watches
