#pragma once

// The admins' pairing requests: open and close the pairing window, approve
// and decline a waiting PC. Each ends by telling every console the new
// pairing state.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "hub/core/pairing.hpp"
#include "hub/pairing/admit_pc.hpp"

namespace lab::hub::audit {
class AuditTrail;
}

namespace lab::hub::console {

inline constexpr std::string_view kNoLongerWaitingText = "That PC is no longer waiting.";
inline constexpr std::string_view kDeclinedText = "A lab admin declined this PC.";

// A pairing code from a source of 32-bit numbers: a number of 4,294,000,000
// or more is drawn again (so every code is equally likely), the rest taken
// modulo 1,000,000 and written as six digits with leading zeros.
std::string draw_pairing_code(const std::function<std::uint32_t()>& draw);

// A 32-bit number from the system's secure random source.
std::uint32_t secure_random_u32();

// Opens a new window (fresh code, 10 minutes from the hub clock's now,
// counters 0, not approving by itself) in place of any, then broadcasts
// the view.
void handle_open_pairing(core::Pairing& pairing);

// Closes the window unless it approves by itself, then broadcasts the view.
void handle_close_pairing(core::Pairing& pairing);

// Takes the waiting PC (none: "That PC is no longer waiting.", nothing else
// happens), admits it, sends the PC the outcome, writes the "pair" audit row
// (sent 1, ok 1 or 0) and broadcasts the view. None when admitted, else the
// admission's text. The parts, the pairing and the trail must outlive the
// co_await.
boost::asio::awaitable<std::optional<std::string>> handle_approve_pairing(pairing::AdmitParts admit,
                                                                          core::Pairing& pairing,
                                                                          audit::AuditTrail& audit, std::string actor,
                                                                          std::string pairing_id);

// Takes the waiting PC (none: "That PC is no longer waiting."), sends it "A
// lab admin declined this PC.", writes the "pair_reject" row (sent 1, ok 0)
// and broadcasts the view. None on success.
boost::asio::awaitable<std::optional<std::string>> handle_reject_pairing(BlockingPool& pool, core::Pairing& pairing,
                                                                         audit::AuditTrail& audit, std::string actor,
                                                                         std::string pairing_id);

}  // namespace lab::hub::console
