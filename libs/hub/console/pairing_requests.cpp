#include "hub/console/pairing_requests.hpp"

#include <openssl/rand.h>

#include <fmt/core.h>

#include <utility>

#include "base/async/blocking.hpp"
#include "base/error.hpp"
#include "hub/audit/audit_trail.hpp"
#include "hub/pairing/admit_pc.hpp"

namespace lab::hub::console {

std::string draw_pairing_code(const std::function<std::uint32_t()>& draw) {
  constexpr std::uint32_t kFairLimit = 4'294'000'000;
  std::uint32_t number = draw();
  while (number >= kFairLimit) number = draw();
  return fmt::format("{:06}", number % 1'000'000);
}

std::uint32_t secure_random_u32() {
  std::uint32_t number = 0;
  LAB_VERIFY(RAND_bytes(reinterpret_cast<unsigned char*>(&number), sizeof number) == 1);
  return number;
}

void handle_open_pairing(core::Pairing& pairing) {
  pairing.open_window(draw_pairing_code(secure_random_u32), pairing.clock().wall_ms() + core::kPairingWindowMs, false);
  pairing.broadcast_view();
}

void handle_close_pairing(core::Pairing& pairing) {
  pairing.close_window();
  pairing.broadcast_view();
}

boost::asio::awaitable<std::optional<std::string>> handle_approve_pairing(pairing::AdmitParts admit,
                                                                          core::Pairing& pairing,
                                                                          audit::AuditTrail& audit, std::string actor,
                                                                          std::string pairing_id) {
  std::optional<core::WaitingPc> pc = pairing.take_waiting(pairing_id);
  if (!pc) co_return std::string(kNoLongerWaitingText);
  auto admitting = pairing::admit_pc(admit, pc->device, pc->csr_pem);
  core::PairingDecision decision = co_await std::move(admitting);
  std::optional<std::string> failure;
  if (!decision) failure = decision.error();
  core::send_pairing_decision(pc->decision, std::move(decision));
  auto recording = audit::record_audit(admit.pool, audit, std::move(actor), "pair", pc->request.hostname, 1,
                                       failure ? 0 : 1, std::nullopt);
  co_await std::move(recording);
  pairing.broadcast_view();
  co_return failure;
}

boost::asio::awaitable<std::optional<std::string>> handle_reject_pairing(BlockingPool& pool, core::Pairing& pairing,
                                                                         audit::AuditTrail& audit, std::string actor,
                                                                         std::string pairing_id) {
  std::optional<core::WaitingPc> pc = pairing.take_waiting(pairing_id);
  if (!pc) co_return std::string(kNoLongerWaitingText);
  core::send_pairing_decision(pc->decision, std::unexpected(std::string(kDeclinedText)));
  auto recording =
      audit::record_audit(pool, audit, std::move(actor), "pair_reject", pc->request.hostname, 1, 0, std::nullopt);
  co_await std::move(recording);
  pairing.broadcast_view();
  co_return std::nullopt;
}

}  // namespace lab::hub::console
