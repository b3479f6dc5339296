#pragma once

// The connection task of one admitted PC on "/agent".

#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "hub/net/ws_link.hpp"

namespace lab::hub::core {
struct HubState;
}

namespace lab::hub::agent {

// Serves one PC's "/agent" WebSocket until it ends. For now the hub does not
// hold PC sessions: the WebSocket is closed normally at once.
boost::asio::awaitable<void> agent_session(std::shared_ptr<core::HubState> state, std::string device_id,
                                           std::string fingerprint, net::WsLink link);

}  // namespace lab::hub::agent
