#pragma once

// One PC's pairing on "/pair": it proves that it knows the window's code
// (SPAKE2), checks the lab CA the hub shows it, has its certificate request
// confirmed and waits for an admin's decision, or for the development
// window's at once.

#include <chrono>
#include <memory>

#include <boost/asio/awaitable.hpp>

#include "base/async/kept.hpp"
#include "base/clock.hpp"
#include "hub/core/pairing.hpp"
#include "hub/net/door.hpp"
#include "hub/net/ws_link.hpp"
#include "hub/pairing/admit_pc.hpp"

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

// What a pairing session works with: the pairing window and the waiting
// PCs, the hub's clock, and admitting a PC (whose pool the parts borrow).
// The door lends them to each session, kept alive for as long as it runs.
struct PairingSessionParts {
  core::Pairing& pairing;
  const Clock& clock;
  pairing::AdmitParts admit;
};

// Serves one "/pair" WebSocket to its end; every outcome is one reply or the
// end of the connection. Admissions run on the parts' pool. Logs its steps
// at info (target lab_hub) with the fields addr and host, never the code, a
// SPAKE2 value or a tag. Runs on the connection's strand.
boost::asio::awaitable<void> pairing_session(Kept<PairingSessionParts> parts, net::Peer peer, net::WsLink link,
                                             PairingLimits limits);

}  // namespace lab::hub::agent_port
