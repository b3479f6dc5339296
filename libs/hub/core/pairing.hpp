#pragma once

// The pairing window and the PCs waiting for an admin's decision: the state
// behind "pairing lock", shared by the PCs' pairing connections and the
// consoles' pairing requests.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <type_traits>
#include <unordered_map>

#include "base/named_lock.hpp"
#include "hub/core/oneshot.hpp"
#include "protocol/agent.hpp"
#include "protocol/records.hpp"

namespace lab::hub::core {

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
  OneShotSender<PairingDecision> decision;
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

// The pairing state behind the "pairing lock". Every member takes the lock
// and gives it back before it returns.
class Pairing {
 public:
  // The pairing state as consoles see it at `now_ms`, after its clean-ups.
  protocol::PairingView view(std::uint64_t now_ms) {
    auto state = state_.lock();
    return clean_and_view(*state, now_ms);
  }

  // Runs `fn(PairingState&)` with the lock held and returns what it returns;
  // `fn` must not wait, take another lock or call out of the hub core.
  template <class Fn>
  std::invoke_result_t<Fn&, PairingState&> with(Fn&& fn) {
    auto state = state_.lock();
    return fn(*state);
  }

 private:
  NamedLock<PairingState> state_{"pairing lock"};
};

}  // namespace lab::hub::core
