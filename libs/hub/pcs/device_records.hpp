#pragma once

// The helpers through which the hub's agent side keeps a PC: the devices
// table's put, find and test, the console event to every console, and the
// caps on what a PC says about itself.

#include <optional>
#include <string>

#include "hub/core/devices.hpp"
#include "hub/core/events.hpp"
#include "protocol/agent.hpp"
#include "protocol/console.hpp"

namespace lab::hub::pcs {

// Puts `record` under `id`, replacing any record there, and gives back the
// replaced one. The caller holds "devices lock" for writing.
std::optional<core::DeviceRecord> put_device(core::DeviceTable& table, const std::string& id,
                                             core::DeviceRecord record);
// The PC's record, or null. The caller holds "devices lock".
core::DeviceRecord* find_device(core::DeviceTable& table, const std::string& id);
const core::DeviceRecord* find_device(const core::DeviceTable& table, const std::string& id);
// True when a PC with this id is in the table. The caller holds "devices lock".
bool device_known(const core::DeviceTable& table, const std::string& id);

// Sends `event` to every console; with none listening it is dropped. Never
// waits; call it with no lock held.
void notify_consoles(core::EventBroadcast& events, protocol::ConsoleEvent event);

// The longest host name, OS, agent version and MAC text the hub keeps.
inline constexpr std::size_t kDeviceTextChars = 256;

// What the hub keeps of a PC's own description: host name, OS, agent
// version and MAC cut to 256 characters (at character boundaries), the
// hardware cleaned (clean_hardware).
protocol::DeviceInfo cap_device_info(protocol::DeviceInfo device);

}  // namespace lab::hub::pcs
