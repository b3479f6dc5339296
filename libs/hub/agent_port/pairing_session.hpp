#pragma once

// One PC's pairing on "/pair": it proves that it knows the window's code
// (SPAKE2), checks the lab CA the hub shows it, has its certificate request
// confirmed and waits for an admin's decision, or for the development
// window's at once.

#include <chrono>
#include <memory>

#include <boost/asio/awaitable.hpp>

#include "hub/net/door.hpp"
#include "hub/net/ws_link.hpp"

namespace lab {
class BlockingPool;
}  // namespace lab
namespace lab::hub::core {
struct HubState;
}  // namespace lab::hub::core

namespace lab::hub::agent_port {

// The largest message (and frame) a PC may send on "/pair".
inline constexpr std::uint64_t kPairMessageMax = 65'536;

// How long a pairing waits for the PC and for the admin. The defaults are
// the hub's; tests shorten them.
struct PairingLimits {
  std::chrono::milliseconds start{10'000};      // for the first request
  std::chrono::milliseconds csr{30'000};        // for the request after the challenge
  std::chrono::milliseconds decision{600'000};  // for an admin's decision
};

// Serves one "/pair" WebSocket to its end; every outcome is one reply or the
// end of the connection. Admissions run on `pool`. Logs its steps at info
// (target lab_hub) with the fields addr and host, never the code, a SPAKE2
// value or a tag. Runs on the connection's strand.
boost::asio::awaitable<void> pairing_session(std::shared_ptr<core::HubState> state, std::shared_ptr<BlockingPool> pool,
                                             net::Peer peer, net::WsLink link, PairingLimits limits);

}  // namespace lab::hub::agent_port
