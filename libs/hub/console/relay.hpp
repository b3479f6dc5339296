#pragma once

// The one writer of a console's WebSocket after the welcome. It merges the
// hub-wide events, the console's replies, the hub-wide PC pictures and the
// console's own picture queue, and applies the console's rules on the way
// out: before a login only replies go out; pairing, users and usage events
// only to admins; a picture only of a PC in the console's effective watch
// set; one snapshot in place of events missed after falling behind; one
// signed_out when the login is found ended.

#include <cstdint>
#include <memory>
#include <variant>

#include <boost/asio/awaitable.hpp>

#include "base/async/blocking.hpp"
#include "base/async/kept.hpp"
#include "base/async/oneshot.hpp"
#include "base/broadcast.hpp"
#include "hub/console/console_hub.hpp"
#include "hub/console/inbox.hpp"
#include "hub/core/console_login.hpp"
#include "hub/core/events.hpp"
#include "hub/core/picture_item.hpp"
#include "hub/net/ws_link.hpp"

namespace lab::hub::console {

// Sent by the session when the console did not log in in time; the relay
// then closes the connection with 4001 "Log in sooner." and ends.
using CloseSignal = OneShotReceiver<std::monostate>;

inline constexpr std::uint16_t kLoginTooLateCode = 4001;

struct RelayParts {
  std::shared_ptr<net::WsLink> link;  // the session reads it; only the relay writes
  Subscriber<protocol::ConsoleEvent> events;
  Subscriber<core::PictureItem> pictures;
  std::shared_ptr<ConsoleInbox> inbox;
  CloseSignal close;
  Kept<ConsoleHubParts> hub;
  std::shared_ptr<BlockingPool> pool;
  std::shared_ptr<core::ConsoleLogin> login;
  std::uint64_t console = 0;
};

// Runs until a write fails, a broadcast closes, or the close signal has
// been acted on; closes the inbox when it ends, so later replies are
// dropped. Runs on the connection's strand. The session stops it by
// cancelling it.
boost::asio::awaitable<void> console_relay(RelayParts parts);

}  // namespace lab::hub::console
