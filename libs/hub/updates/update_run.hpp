#pragma once

// The update run: the offered agent update sent, as a command, to the
// online PCs whose agent is older than it.

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "hub/core/devices.hpp"
#include "hub/core/update_offer.hpp"
#include "hub/pcs/commands.hpp"
#include "hub/updates/find_update_offer.hpp"
#include "protocol/console.hpp"

namespace lab::hub::updates {

inline constexpr std::string_view kNoSignedUpdate = "There is no signed update in the updates folder.";
inline constexpr std::string_view kEveryPcCurrent = "Every online PC already has this version.";

// True when the PC should get `offer`: it is one of `targets` (any PC for
// none), it is online, and the offered version is newer than its agent's.
bool update_offer_filter(std::span<const std::string> targets, const core::OfferedUpdate& offer,
                         const core::DeviceRecord& record);

// What the update run works with; references that must outlive the task.
struct UpdateRunParts {
  pcs::CommandParts commands;
  core::UpdateOffer& offer;
  const std::optional<std::filesystem::path>& folder;
  UpdateKeys keys;
};

// `update_pcs`: rescans the updates folder (on the blocking pool), then
// sends update{manifest text, trimmed signature} through the command engine
// to the PCs the filter keeps, in byte order of their ids. No offer, or no
// PC to send to, answers with the one failure "*" and no audit row.
boost::asio::awaitable<protocol::CommandResult> update_pcs(UpdateRunParts parts, std::string actor,
                                                           std::string request_id, std::vector<std::string> targets);

}  // namespace lab::hub::updates
