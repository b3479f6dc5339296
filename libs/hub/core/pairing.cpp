/*
 * Keeps the short-lived state by which new PCs join: one window with a code, and a table of PCs
 * awaiting a decision. The free functions change a PairingState and expect its lock to be held
 * already; the Pairing members take that lock, read the clock where needed and call them. An
 * attempt takes a slot, proves the code and releases the slot, and failures add up until the
 * window closes. Expiry has no timer: it is applied when a call next looks at the window.
 */
#include "hub/core/pairing.hpp"

#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <iterator>
#include <utility>

#include "base/error.hpp"
#include "protocol/validation.hpp"

namespace lab::hub::core {

PairingWindow* pairing_expired(std::optional<PairingWindow>& window, std::uint64_t now_ms) {
  if (!window) return nullptr;
  // The deadline itself counts as expired: with expires_at 1000, a call at 999 gets the window and
  // one at 1000 closes it.
  if (now_ms >= window->expires_at) {
    window.reset();
    return nullptr;
  }
  return &*window;
}

void replace_pairing_window(PairingState& state, PairingWindow window) {
  // Overwrites any generation the caller set. Numbers start at 1 and go up under the lock, so a
  // ticket matches only the window it came from.
  window.generation = ++state.generation;
  state.window = std::move(window);
}

std::expected<SlotTicket, std::string> take_pairing_slot(PairingState& state, std::uint64_t now_ms) {
  PairingWindow* window = pairing_expired(state.window, now_ms);
  if (!window) return std::unexpected(std::string(kPairingClosedText));
  // With 9 in flight the attempt is admitted as the tenth; the next is refused until a slot comes
  // back.
  if (window->in_flight >= kMaxPairingInFlight) return std::unexpected(std::string(kTooManyPairingText));
  ++window->in_flight;
  return SlotTicket{.code = window->code, .generation = window->generation};
}

void release_pairing_slot(PairingState& state, std::uint64_t generation, bool ok) {
  // A ticket of generation 3 does nothing once window 4 is open, so a late failure cannot count
  // against the new code.
  if (!state.window || state.window->generation != generation) return;
  PairingWindow& window = *state.window;
  if (window.in_flight > 0) --window.in_flight;
  // The development window counts wrong codes too, so that it closes after
  // the fifth like any other: a guess costs the same everywhere.
  if (ok) return;
  ++window.failures;
  // Attempts still in flight when the window closes find no window on release and return early.
  if (window.failures >= kPairingFailuresToClose) state.window.reset();
}

protocol::DeviceInfo make_waiting_pc(const protocol::DeviceInfo& device) {
  return device;
}

std::optional<std::string> put_waiting_pc(PairingState& state, WaitingPc pc) {
  // Dropped before counting, so that PCs that have gone do not use up either cap.
  std::erase_if(state.waiting, [](const auto& entry) { return entry.second.decision.receiver_gone(); });
  const std::string& id = pc.request.id;
  std::size_t others = 0;
  std::size_t from_source = 0;
  for (const auto& [other_id, other] : state.waiting) {
    // A PC asking again under its own id replaces its entry, so it must not be refused because of
    // that entry, even when the table is full.
    if (other_id == id) continue;
    ++others;
    if (pc.source && other.source == pc.source) ++from_source;
  }
  if (others >= kMaxWaitingPcs || from_source >= kMaxWaitingPcsPerAddress) {
    return std::string(kTooManyWaitingText);
  }
  // `id` refers into `pc`, which is moved from in the next statement, so the key needs a copy of
  // its own.
  std::string key = id;
  state.waiting.insert_or_assign(std::move(key), std::move(pc));
  return std::nullopt;
}

std::optional<WaitingPc> take_waiting_pc(PairingState& state, const std::string& pairing_id) {
  auto found = state.waiting.find(pairing_id);
  if (found == state.waiting.end()) return std::nullopt;
  WaitingPc pc = std::move(found->second);
  state.waiting.erase(found);
  return pc;
}

void send_pairing_decision(OneShotSender<PairingDecision>& decision, PairingDecision value) {
  (void)decision.send(std::move(value));
}

protocol::PairingView clean_and_view(PairingState& state, std::uint64_t now_ms) {
  std::erase_if(state.waiting, [](const auto& entry) { return entry.second.decision.receiver_gone(); });
  protocol::PairingView view;
  if (const PairingWindow* window = pairing_expired(state.window, now_ms)) {
    view.code = window->code;
    if (!window->auto_approve) view.expires_at = window->expires_at;
    view.failures = window->failures;
  }
  view.waiting.reserve(state.waiting.size());
  std::ranges::transform(state.waiting, std::back_inserter(view.waiting),
                         [](const auto& entry) { return entry.second.request; });
  // The map has no useful order, so the view is sorted by request time.
  std::ranges::stable_sort(view.waiting, {}, &protocol::PairingRequestView::asked_at);
  return view;
}

std::string new_pairing_id() {
  std::array<std::uint8_t, 16> bytes{};
  LAB_VERIFY(RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) == 1);
  // Keeps the low four bits and sets the high four to 4: 0xAB becomes 0x4B.
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);  // version 4
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
  const std::string hex = protocol::hex_encode(bytes);
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" +
         hex.substr(20);
}

// The moved-from slot is marked released, so its destructor does not give the same place back a
// second time.
PairingSlot::PairingSlot(PairingSlot&& other) noexcept
    : pairing_(other.pairing_), ticket_(std::move(other.ticket_)), released_(std::exchange(other.released_, true)) {}

PairingSlot::~PairingSlot() {
  release(false);
}

void PairingSlot::release(bool ok) {
  if (released_) return;
  released_ = true;
  // The lock is held only for this call. broadcast_view takes it again, so it has to come
  // afterwards. A success is not broadcast because it changes only in_flight, which the view does
  // not carry.
  pairing_->with([&](PairingState& state) { release_pairing_slot(state, ticket_.generation, ok); });
  if (!ok) pairing_->broadcast_view();
}

void Pairing::broadcast_view() {
  broadcast_to_consoles(*events_, protocol::ev::Pairing{.pairing = view()});
}

void Pairing::open_window(std::string code, std::uint64_t expires_at, bool auto_approve) {
  auto state = state_.lock();
  replace_pairing_window(*state, PairingWindow{.code = std::move(code),
                                               .expires_at = expires_at,
                                               .failures = 0,
                                               .in_flight = 0,
                                               .auto_approve = auto_approve});
}

void Pairing::close_window() {
  auto state = state_.lock();
  if (state->window && !state->window->auto_approve) state->window.reset();
}

std::expected<PairingSlot, std::string> Pairing::take_slot() {
  auto ticket = with([&](PairingState& state) { return take_pairing_slot(state, clock_->wall_ms()); });
  if (!ticket) return std::unexpected(std::move(ticket.error()));
  return PairingSlot(*this, std::move(*ticket));
}

bool Pairing::auto_approving() {
  auto state = state_.lock();
  const PairingWindow* window = pairing_expired(state->window, clock_->wall_ms());
  return window && window->auto_approve;
}

std::optional<std::string> Pairing::put_waiting(WaitingPc pc) {
  auto state = state_.lock();
  return put_waiting_pc(*state, std::move(pc));
}

std::optional<WaitingPc> Pairing::take_waiting(const std::string& pairing_id) {
  auto state = state_.lock();
  return take_waiting_pc(*state, pairing_id);
}

}  // namespace lab::hub::core
