#include "hub/pairing/admit_pc.hpp"

#include <optional>
#include <utility>

#include "base/async/blocking.hpp"
#include "hub/pcs/device_records.hpp"
#include "hub/store/admission.hpp"
#include "protocol/validation.hpp"
#include "security/fingerprint.hpp"
#include "security/pc_cert.hpp"
#include "security/pem.hpp"

namespace lab::hub::pairing {
namespace {

struct Admitted {
  core::PairingDecision decision;
  // The new PC's view for the consoles, when it joined the devices table.
  std::optional<protocol::DeviceView> joined;
};

// The caller holds "admitting lock".
Admitted admit_held(const AdmitParts& parts, const protocol::DeviceInfo& device, const std::string& csr_pem) {
  const bool in_table =
      parts.devices.read([&](const core::DeviceTable& table) { return pcs::device_known(table, device.id); });
  if (in_table) return {std::unexpected(std::string(core::kAlreadyInLabText)), std::nullopt};

  auto issued_pem = security::issue_pc_cert(parts.ca, csr_pem, device.id, parts.clock);
  if (!issued_pem) {
    return {std::unexpected("could not sign the certificate request: " + issued_pem.error().display()), std::nullopt};
  }
  auto der = security::cert_der_from_pem(*issued_pem);
  if (!der) return {std::unexpected(der.error().display()), std::nullopt};
  const std::uint64_t issued = parts.clock.wall_ms();
  const std::string fingerprint = security::fingerprint(*der);

  auto recorded = store::record_admission(parts.store, device, fingerprint, issued);
  if (!recorded) return {std::unexpected("could not save the PC: " + recorded.error().detail()), std::nullopt};
  if (*recorded == store::Admission::already_in_lab) {
    return {std::unexpected(std::string(core::kAlreadyInLabText)), std::nullopt};
  }

  std::optional<protocol::DeviceView> joined = parts.devices.write([&](core::DeviceTable& table) {
    std::optional<protocol::DeviceView> view;
    if (pcs::device_known(table, device.id)) return view;
    core::DeviceRecord record{.pc_view = protocol::new_device_record(device, parts.clock.wall_ms()), .mac = device.mac};
    record.pc_view.presence = protocol::Presence::offline;
    view = record.pc_view;
    (void)pcs::put_device(table, device.id, std::move(record));
    return view;
  });
  return {std::move(*issued_pem), std::move(joined)};
}

}  // namespace

boost::asio::awaitable<core::PairingDecision> admit_pc(AdmitParts parts, protocol::DeviceInfo device,
                                                       std::string csr_pem) {
  auto admitting = blocking(
      parts.pool, [&] { return parts.admissions.one_at_a_time([&] { return admit_held(parts, device, csr_pem); }); });
  Admitted admitted = co_await std::move(admitting);
  if (admitted.joined) pcs::notify_consoles(parts.events, protocol::ev::Device{.device = std::move(*admitted.joined)});
  co_return std::move(admitted.decision);
}

}  // namespace lab::hub::pairing
