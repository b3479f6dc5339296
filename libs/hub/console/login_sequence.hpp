#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "base/async/blocking.hpp"
#include "base/clock.hpp"
#include "hub/core/config.hpp"
#include "hub/core/devices.hpp"
#include "hub/core/lab.hpp"
#include "hub/core/pairing.hpp"
#include "hub/core/presentation.hpp"
#include "hub/core/running_class.hpp"
#include "hub/core/update_offer.hpp"
#include "hub/store/database.hpp"
#include "protocol/console.hpp"

namespace lab::hub::console {

// What the login sequence reads.
struct LoginViewParts {
  const core::Devices& devices;
  const core::Lab& lab;
  const core::Presenting& presentation;
  const core::RunningClass& running_class;
  core::Pairing& pairing;
  store::Store& store;
  core::UpdateOffer& update_offer;
  const std::optional<std::filesystem::path>& updates_folder;
  const core::HubConfig& config;
  const Clock& clock;
};

// What a console is shown after its `auth` success, read now, in this
// order: snapshot, room, presenting, class, and for an admin pairing,
// users, update (request_id null) and usage. The account list and the
// usage settings are read on `pool`. `parts` must outlive the co_await.
boost::asio::awaitable<std::vector<protocol::ConsoleEvent>> login_sequence(const LoginViewParts& parts,
                                                                           std::shared_ptr<BlockingPool> pool,
                                                                           protocol::Role role);

}  // namespace lab::hub::console
