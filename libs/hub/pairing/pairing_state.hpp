#pragma once

// The pairing window and the PCs waiting for an admin's decision: the state
// behind "pairing lock", shared by the PCs' pairing connections and the
// consoles' pairing requests.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <unordered_map>

#include "hub/core/oneshot.hpp"
#include "protocol/agent.hpp"
#include "protocol/records.hpp"

namespace lab::hub::pairing {

// An admin's answer to a waiting PC: its certificate (PEM), or the reason
// it was declined.
using PairingDecision = std::expected<std::string, std::string>;

// The open pairing window.
struct PairingWindow {
  std::string code;  // six decimal digits
  std::uint64_t expires_at = 0;
  std::uint32_t failures = 0;   // attempts of this window that failed
  std::uint32_t in_flight = 0;  // attempts between taking and giving back their slot
  // Only the development window approves PCs by itself; it never expires.
  bool auto_approve = false;
};

// A PC whose pairing code was right, waiting for an admin.
struct WaitingPc {
  protocol::PairingRequestView request;  // what consoles are shown
  protocol::DeviceInfo device;           // the PC's own description, hardware cleaned
  std::string csr_pem;                   // the certificate request exactly as sent
  core::OneShotSender<PairingDecision> decision;
};

struct PairingState {
  // None while pairing is closed.
  std::optional<PairingWindow> window;
  // By pairing id.
  std::unordered_map<std::string, WaitingPc> waiting;
};

// The open window when `now_ms` is still before its deadline. A window whose
// deadline has passed is closed here (its code forgotten) and none is
// given. The caller holds "pairing lock".
PairingWindow* pairing_expired(std::optional<PairingWindow>& window, std::uint64_t now_ms);

// The pairing state as consoles see it, after the clean-ups a view makes:
// waiting PCs whose pairing connection has gone are dropped, and an expired
// window is closed. No deadline is shown for a window that approves by
// itself; the waiting PCs come oldest request first. The caller holds
// "pairing lock".
protocol::PairingView clean_and_view(PairingState& state, std::uint64_t now_ms);

}  // namespace lab::hub::pairing
