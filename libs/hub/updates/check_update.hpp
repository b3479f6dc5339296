#pragma once

#include <memory>
#include <optional>
#include <string>

#include <filesystem>

#include <boost/asio/awaitable.hpp>

#include "base/async/blocking.hpp"
#include "hub/core/config.hpp"
#include "hub/core/update_offer.hpp"
#include "hub/updates/find_update_offer.hpp"
#include "protocol/console.hpp"

namespace lab::hub::updates {

// The keys the hub trusts for updates: its release key, then its extra keys.
UpdateKeys update_keys(const core::HubConfig& config);

// Scans the hub's updates folder and keeps what it finds as the offer.
// Blocking.
std::shared_ptr<const core::OfferedUpdate> rescan_updates(core::UpdateOffer& offer,
                                                          const std::optional<std::filesystem::path>& updates_folder,
                                                          const core::HubConfig& config);

// `check_update`, and the `update` event an admin gets at login: the
// updates folder is scanned again (on `pool`) and the event carries the new
// offer and the folder. `request_id` is the answered check_update's, none
// for the login event. The offer, the folder and the config must outlive the
// co_await.
boost::asio::awaitable<protocol::ev::Update> handle_check_update(
    BlockingPool& pool, core::UpdateOffer& offer, const std::optional<std::filesystem::path>& updates_folder,
    const core::HubConfig& config, std::optional<std::string> request_id);

}  // namespace lab::hub::updates
