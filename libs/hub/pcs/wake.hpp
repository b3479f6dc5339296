#pragma once

// Wake-on-LAN: one magic packet per switched-off PC, sent to the hub's wake
// target (the LAN's broadcast address unless the launcher was told another).
// The PC confirms nothing: a PC counts as done when its packet was sent.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "base/async/blocking.hpp"
#include "hub/audit/audit_trail.hpp"
#include "hub/core/config.hpp"
#include "hub/core/devices.hpp"
#include "protocol/console.hpp"

namespace lab::hub::pcs {

using MacAddress = std::array<std::uint8_t, 6>;
using MagicPacket = std::array<std::uint8_t, 102>;

// The parts of the hub a wake request works with; references that must
// outlive the task.
struct WakeParts {
  core::Devices& devices;
  audit::AuditTrail& audit;
  BlockingPool& pool;
  core::WakeTarget target;
};

// A network card address as a PC reports it: trimmed, split at every ":"
// and "-", exactly six parts of two hexadecimal digits (either case).
std::optional<MacAddress> parse_mac(std::string_view text);

// Six bytes 0xFF, then the address sixteen times.
MagicPacket magic_packet(const MacAddress& mac);

// Sends `packet` once to `target` from a fresh UDP socket bound to
// 0.0.0.0:0 with broadcasts allowed, then closes it; none when it went,
// else "could not send: " and the system's text. Blocking.
std::optional<std::string> send_magic_packet(const MagicPacket& packet, const core::WakeTarget& target);

// `wake`: the targets without repeats, or every PC that is not online and
// has a network card address; refusals "unknown PC", "PC is already on",
// "network card address not known yet"; the packets go out one after the
// other (on the blocking pool), then the audit row "wake" (targets "All
// offline PCs" for none). The result's action is "wake".
boost::asio::awaitable<protocol::CommandResult> wake_pcs(WakeParts parts, std::string actor, std::string request_id,
                                                         std::vector<std::string> targets);

}  // namespace lab::hub::pcs
