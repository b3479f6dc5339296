#pragma once

// A PC going online and offline in the hub's memory: its record with its
// live connection, and the console events that tell of it.

#include <atomic>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "hub/core/config.hpp"
#include "hub/core/devices.hpp"
#include "hub/core/events.hpp"
#include "hub/core/presentation.hpp"
#include "hub/core/watching.hpp"
#include "hub/pcs/agent_link.hpp"
#include "protocol/agent.hpp"

namespace lab::hub::agent_port {

// The components a PC's going online and offline touch; each must outlive
// the call.
struct PcPresence {
  const core::HubConfig& config;
  core::Presenting& presentation;
  core::Devices& devices;
  core::Watching& watching;
  core::EventBroadcast& events;
  std::atomic<std::uint64_t>& counter;
};

// What a new connection brings: the PC's hello (its texts capped), the
// senders of its inlets, its socket address ("10.0.0.5:51000") and IP
// address, and its features.
struct NewLink {
  protocol::DeviceInfo hello;
  pcs::AgentSender queue;
  pcs::WatchSender watch;
  pcs::PresentingSender presenting;
  std::string peer_addr;
  IpAddress peer_ip;
  std::set<std::string> features;
};

// Makes the PC online with a fresh record from its hello (its teacher-given
// name kept, and its hardware and mac when the hello has none), publishes
// its current presentation and watch request on the new inlets, copies its
// controller into controlled_by, puts the record in place of the old one
// (whose live connection ends as it is dropped), logs INFO "PC connected"
// and sends the device event. Locks, nested: "presentation lock", "devices
// lock" (write), "watching lock". Gives the connection's number (link id),
// `now` is its last_seen. Never waits.
std::uint64_t pc_connected(const PcPresence& hub, NewLink link, std::uint64_t now);

// Takes the PC offline when its record still carries connection `link_id`:
// drops the live connection and the latest picture, presence offline; gives
// the offline view for the caller to save its last_seen, log and send. None
// (and nothing changed) when a newer connection replaced it or the PC is
// gone. Takes the "devices lock" (write).
std::optional<protocol::DeviceView> pc_disconnected(core::Devices& devices, const std::string& device_id,
                                                    std::uint64_t link_id);

// The features kept of a hello: names over 32 bytes skipped, at most 32 put
// (a repeated name counts as put), the rest ignored.
std::set<std::string> hello_features(const std::vector<std::string>& features);

}  // namespace lab::hub::agent_port
