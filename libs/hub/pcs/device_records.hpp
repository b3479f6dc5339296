#pragma once

// The PCs in memory and what a PC may tell the hub about itself: the
// devices table's put, find and test (the caller holds the "devices lock",
// through core::Devices::write or read), the caps on the texts agents send,
// and the console event of a changed PC.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "hub/core/devices.hpp"
#include "hub/core/events.hpp"
#include "protocol/agent.hpp"
#include "protocol/agent_message.hpp"
#include "protocol/console.hpp"

namespace lab::hub::pcs {

// The longest text the hub keeps of a PC's host name, os, agent version,
// mac, signed-in user and program in front, in characters.
inline constexpr std::size_t kAgentTextChars = 256;
// A report's blocked website names: at most 50, each at most 253 bytes.
inline constexpr std::size_t kBlockedNames = 50;
inline constexpr std::size_t kBlockedNameBytes = 253;
// A raised hand's note, in characters.
inline constexpr std::size_t kHandNoteChars = 64;

// Puts `record` in place of the PC's; gives back the record it replaced,
// for the caller to drop (with it its live connection) after the lock.
std::optional<core::DeviceRecord> put_device(core::DeviceTable& devices, const std::string& id,
                                             core::DeviceRecord record);
// The PC's record, or none.
const core::DeviceRecord* find_device(const core::DeviceTable& devices, const std::string& id);
core::DeviceRecord* find_device(core::DeviceTable& devices, const std::string& id);
bool device_known(const core::DeviceTable& devices, const std::string& id);

// Picks a PC for a request that names no targets.
using PickedForAll = std::function<bool(const core::DeviceRecord&)>;
// Keeps a known target (none) or refuses it (the refusal's text).
using TakeTarget = std::function<std::optional<std::string>(const std::string& id, const core::DeviceRecord&)>;

// The PCs of a request to several PCs, worked out in the devices table: no
// targets means every PC `for_all` picks, by id; else each target once, in
// the order given. An id no PC has is refused "unknown PC"; every other one
// goes to `take`. Returns the refusals in that order.
std::vector<protocol::CommandFailure> resolve_targets(const core::DeviceTable& devices,
                                                      const std::vector<std::string>& targets,
                                                      const PickedForAll& for_all, const TakeTarget& take);

// Sends the event to every console; with none listening it is dropped.
// Call it after every lock is released.
inline void notify_consoles(core::EventBroadcast& events, protocol::ConsoleEvent event) {
  core::broadcast_to_consoles(events, std::move(event));
}

// The texts a PC describes itself with, as the hub keeps them: host name,
// os, agent version and mac cut to 256 characters at character
// boundaries, the hardware cleaned (clean_hardware).
void cap_device_info(protocol::DeviceInfo& info);
// A state report's texts: user and app cut to 256 characters, the first 50
// blocked names kept, each cut to 253 bytes at a character boundary.
void cap_agent_state(protocol::AgentState& state);
// A hand's note cut to 64 characters.
void cap_hand_note(std::optional<std::string>& note);

}  // namespace lab::hub::pcs
