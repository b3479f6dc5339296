#pragma once

#include <memory>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "hub/core/blocking.hpp"
#include "hub/core/state.hpp"
#include "protocol/console.hpp"

namespace lab::hub::console {

// What a console is shown after its `auth` success, read now, in this
// order: snapshot, room, presenting, class, and for an admin pairing,
// users, update (request_id null) and usage. The account list and the
// usage settings are read on `pool`.
boost::asio::awaitable<std::vector<protocol::ConsoleEvent>> login_sequence(std::shared_ptr<core::HubState> state,
                                                                           std::shared_ptr<core::BlockingPool> pool,
                                                                           protocol::Role role);

}  // namespace lab::hub::console
