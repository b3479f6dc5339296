#pragma once

#include <optional>
#include <string>

#include <filesystem>

#include "hub/core/update_offer.hpp"
#include "protocol/console.hpp"

namespace lab::hub::updates {

// The `update` event for one console: the update on offer now (read under
// "update lock") and the updates folder. `request_id` is the answered
// check_update's, none for the event an admin gets at login. The offer is
// whatever the latest scan of the updates folder found.
protocol::ev::Update handle_check_update(const core::UpdateOffer& offer,
                                         const std::optional<std::filesystem::path>& updates_folder,
                                         std::optional<std::string> request_id);

}  // namespace lab::hub::updates
