#pragma once

// How consoles see the update on offer.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "hub/core/update_offer.hpp"
#include "protocol/console.hpp"

namespace lab::hub::updates {

// The offer as consoles see it.
protocol::UpdateOffer update_offer_view(const core::OfferedUpdate& offer);

// The `update` event for one console: the offer (or null) and the updates
// folder's path (or null when the hub has none); `request_id` is the
// answered check_update's, none for the event an admin gets at login.
protocol::ev::Update update_event(std::optional<std::string> request_id,
                                  const std::shared_ptr<const core::OfferedUpdate>& offer,
                                  const std::optional<std::filesystem::path>& updates_folder);

}  // namespace lab::hub::updates
