#pragma once

// The pairing window and the PCs waiting for an admin's decision: the state
// behind "pairing lock", shared by the PCs' pairing connections and the
// consoles' pairing requests.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <variant>

#include "base/async/oneshot.hpp"
#include "base/clock.hpp"
#include "base/named_lock.hpp"
#include "hub/core/events.hpp"
#include "hub/core/lock_order.hpp"
#include "protocol/agent.hpp"
#include "protocol/records.hpp"

namespace lab::hub::core {

// An admin's answer to a waiting PC: its certificate (PEM), or the reason
// it was declined.
using PairingDecision = std::expected<std::string, std::string>;

inline constexpr std::string_view kPairingClosedText =
    "Pairing is closed. Ask a lab admin to open Add PCs in the console.";
inline constexpr std::string_view kTooManyPairingText = "Too many PCs are pairing at once. Try again in a moment.";
inline constexpr std::string_view kTooManyWaitingText =
    "Too many PCs are waiting for a lab admin. Try again in a moment.";

// How long a window opened from a console stays open.
inline constexpr std::uint64_t kPairingWindowMs = 600'000;
// Attempts of one window between taking and giving back their slot.
inline constexpr std::uint32_t kMaxPairingInFlight = 10;
// The failure that closes a window.
inline constexpr std::uint32_t kPairingFailuresToClose = 5;
// PCs waiting for an admin, in all and per address (loopback counts only
// toward the first).
inline constexpr std::size_t kMaxWaitingPcs = 64;
inline constexpr std::size_t kMaxWaitingPcsPerAddress = 4;

inline constexpr std::string_view kAlreadyInLabText =
    "This PC is already in the lab. In PLOVEN Lab choose Get Info, then Remove from Lab, and pair it again.";

// PCs are admitted one at a time, each whole admission under "admitting
// lock". Blocking work only, never a coroutine.
class Admissions {
 public:
  // Runs `admit` under "admitting lock" and gives what it gives.
  template <class Admit>
  std::invoke_result_t<Admit&> one_at_a_time(Admit&& admit) {
    auto held = lock_.lock();
    return admit();
  }

 private:
  NamedLock<std::monostate> lock_{"admitting lock", HubLock::admitting};
};

// The open pairing window.
struct PairingWindow {
  std::string code;  // six decimal digits
  std::uint64_t expires_at = 0;
  std::uint32_t failures = 0;   // attempts of this window that failed
  std::uint32_t in_flight = 0;  // attempts between taking and giving back their slot
  // Only the development window approves PCs by itself; it never expires.
  bool auto_approve = false;
  // Which opening this is: each window put in place gets the next number,
  // so an attempt from before a re-open cannot touch the new window.
  std::uint64_t generation = 0;
};

// A PC whose pairing code was right, waiting for an admin.
struct WaitingPc {
  protocol::PairingRequestView request;  // what consoles are shown
  protocol::DeviceInfo device;           // the PC's own description, hardware cleaned
  std::string csr_pem;                   // the certificate request exactly as sent
  OneShotSender<PairingDecision> decision;
  // The PC's address, counted against the per-address cap; none for a PC
  // on the hub's own computer.
  std::optional<std::string> source;
};

struct PairingState {
  // None while pairing is closed.
  std::optional<PairingWindow> window;
  // By pairing id.
  std::unordered_map<std::string, WaitingPc> waiting;
  // The generation of the latest window put in place.
  std::uint64_t generation = 0;
};

// What a pairing attempt holds between taking and giving back its slot:
// the code to prove and the window it was taken in.
struct SlotTicket {
  std::string code;
  std::uint64_t generation = 0;
};

// The open window when `now_ms` is still before its deadline. A window whose
// deadline has passed is closed here (its code forgotten) and none is
// given. The caller holds "pairing lock".
PairingWindow* pairing_expired(std::optional<PairingWindow>& window, std::uint64_t now_ms);

// Puts `window` in place of whatever window was open, with the next
// generation. The one way a window is opened. The caller holds "pairing lock".
void replace_pairing_window(PairingState& state, PairingWindow window);

// A place among the window's attempts: its code and generation, or the
// refusal ("Pairing is closed. …" for a closed or expired window, "Too many
// PCs are pairing at once. …" while 10 attempts hold one). The caller holds
// "pairing lock".
std::expected<SlotTicket, std::string> take_pairing_slot(PairingState& state, std::uint64_t now_ms);

// Gives a slot back to the window of `generation`, if that window is still
// open: in_flight goes down (not below 0) and, for a failure of a window
// that does not approve by itself, failures goes up; the fifth closes the
// window. A slot of an earlier window changes nothing. The caller holds
// "pairing lock".
void release_pairing_slot(PairingState& state, std::uint64_t generation, bool ok);

// The copy of a PC's description a waiting entry keeps.
protocol::DeviceInfo make_waiting_pc(const protocol::DeviceInfo& device);

// Adds `pc` under its pairing id, replacing an entry with that id. None on
// success; "Too many PCs are waiting for a lab admin. …" when the table
// holds 64 entries, or 4 from the PC's address (an entry with the same id
// does not count). Entries whose connection has gone are dropped first. The
// caller holds "pairing lock".
std::optional<std::string> put_waiting_pc(PairingState& state, WaitingPc pc);

// Removes and gives the entry with that pairing id; none when there is none.
// The caller holds "pairing lock".
std::optional<WaitingPc> take_waiting_pc(PairingState& state, const std::string& pairing_id);

// Completes a waiting PC's one-shot decision channel without waiting; a PC
// whose connection has gone drops it.
void send_pairing_decision(OneShotSender<PairingDecision>& decision, PairingDecision value);

// The pairing state as consoles see it, after the clean-ups a view makes:
// waiting PCs whose pairing connection has gone are dropped, and an expired
// window is closed. No deadline is shown for a window that approves by
// itself; the waiting PCs come oldest request first. The caller holds
// "pairing lock".
protocol::PairingView clean_and_view(PairingState& state, std::uint64_t now_ms);

// A random version-4 UUID: 36 lower-case characters, 8-4-4-4-12.
std::string new_pairing_id();

class Pairing;

// A pairing attempt's hold on one place of its window's in_flight. Giving it
// back counts once; dropping it unreleased gives it back as a failure. The
// Pairing it came from must outlive it.
class PairingSlot {
 public:
  PairingSlot(PairingSlot&& other) noexcept;
  PairingSlot& operator=(PairingSlot&&) = delete;
  PairingSlot(const PairingSlot&) = delete;
  PairingSlot& operator=(const PairingSlot&) = delete;
  ~PairingSlot();

  const std::string& code() const { return ticket_.code; }

  // Gives the place back, the first time only. A failure is broadcast to
  // the consoles (the new count, or the closed window) after the lock is
  // let go.
  void release(bool ok);

 private:
  friend class Pairing;
  PairingSlot(Pairing& pairing, SlotTicket ticket) : pairing_(&pairing), ticket_(std::move(ticket)) {}
  Pairing* pairing_;
  SlotTicket ticket_;
  bool released_ = false;
};

// The pairing state behind the "pairing lock", with the clock its windows
// run by and the console broadcast its views go to. Every member takes the
// lock and gives it back before it returns; nothing is broadcast while it
// is held.
class Pairing {
 public:
  Pairing(const Clock& clock, EventBroadcast& events) : clock_(&clock), events_(&events) {}

  // The pairing state as consoles see it at `now_ms`, after its clean-ups.
  protocol::PairingView view(std::uint64_t now_ms) {
    auto state = state_.lock();
    return clean_and_view(*state, now_ms);
  }
  // The same at the hub clock's now.
  protocol::PairingView view() { return view(clock_->wall_ms()); }

  // Builds the view and sends it to every console as a `pairing` event.
  void broadcast_view();

  // Opens a window with `code`, in place of any (see replace_pairing_window).
  void open_window(std::string code, std::uint64_t expires_at, bool auto_approve);
  // Closes the window unless it approves by itself.
  void close_window();

  // A slot of the open window, or the refusal text.
  std::expected<PairingSlot, std::string> take_slot();
  // True while an open window approves PCs by itself.
  bool auto_approving();
  // put_waiting_pc under the lock.
  std::optional<std::string> put_waiting(WaitingPc pc);
  // take_waiting_pc under the lock.
  std::optional<WaitingPc> take_waiting(const std::string& pairing_id);

  const Clock& clock() const { return *clock_; }

  // Runs `fn(PairingState&)` with the lock held and returns what it returns;
  // `fn` must not wait, take another lock or call out of the hub core.
  template <class Fn>
  std::invoke_result_t<Fn&, PairingState&> with(Fn&& fn) {
    auto state = state_.lock();
    return fn(*state);
  }

 private:
  friend class PairingSlot;
  const Clock* clock_;
  EventBroadcast* events_;
  NamedLock<PairingState> state_{"pairing lock", HubLock::pairing};
};

// The free form of Pairing::broadcast_view.
inline void broadcast_pairing_view(Pairing& pairing) {
  pairing.broadcast_view();
}

}  // namespace lab::hub::core
