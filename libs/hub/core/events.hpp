#pragma once

// The hub-wide console event broadcast: every change that all consoles must
// see goes through it. Each console's relay subscribes and filters the
// events by login and role on its way out.

#include <cstddef>

#include "base/broadcast.hpp"
#include "protocol/console.hpp"

namespace lab::hub::core {

inline constexpr std::size_t kEventCapacity = 256;

using EventBroadcast = Broadcast<protocol::ConsoleEvent>;

// Puts one event on the broadcast. Never waits and never fails its caller;
// with no console listening the event is dropped. Call it after every lock
// of the change is released.
inline void broadcast_to_consoles(EventBroadcast& events, protocol::ConsoleEvent event) {
  (void)events.send(std::move(event));
}

}  // namespace lab::hub::core
