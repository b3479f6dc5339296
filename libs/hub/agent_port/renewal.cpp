/*
 * Replaces a PC's ageing certificate over its open connection. The age check at connection first
 * retires the other certificates, then tells whether to ask for a renewal; the PC's request is
 * then signed, recorded, audited and queued, in that order. Store and audit work runs on the
 * blocking pool, and each job is awaited because it borrows from the coroutine's frame.
 */
#include "hub/agent_port/renewal.hpp"

#include <expected>
#include <optional>

#include "base/log.hpp"
#include "hub/store/certs.hpp"
#include "security/fingerprint.hpp"
#include "security/pc_cert.hpp"
#include "security/pem.hpp"

namespace lab::hub::agent_port {

namespace asio = boost::asio;

namespace {

const log::Logger kLog{"lab_hub"};

// The new certificate's PEM, or the failure text. Blocking.
std::expected<std::string, std::string> sign_and_record(const Renewal& renewal, const std::string& device_id,
                                                        const std::string& fingerprint, const std::string& csr_pem) {
  auto cert = security::issue_pc_cert(renewal.ca, csr_pem, device_id);
  if (!cert) return std::unexpected(cert.error().display());
  auto der = security::cert_der_from_pem(*cert);
  if (!der) return std::unexpected(der.error().display());
  const std::string renewed = security::fingerprint(*der);
  // Recorded before it is handed out, so the PC never receives a certificate the store does not
  // know. False means that nothing was inserted, and the signed certificate is dropped.
  auto inserted = store::insert_renewed_cert(renewal.store, fingerprint, device_id, renewed, renewal.clock.wall_ms());
  if (!inserted) return std::unexpected(inserted.error().describe());
  if (!*inserted) return std::unexpected("this PC is no longer in the lab");
  return std::move(*cert);
}

}  // namespace

asio::awaitable<bool> retire_and_check_age(Renewal renewal, std::string device_id, std::string fingerprint) {
  struct Found {
    Result<std::int64_t> retired;
    Result<std::optional<std::uint64_t>> issued;
  };
  auto reading = blocking(renewal.pool, [&] {
    // By connecting with this certificate the PC has shown that it holds it, so the others can go.
    // Retiring them any earlier could lock out a PC that never received its new one.
    auto retired = store::retire_other_certs(renewal.store, device_id, fingerprint);
    auto issued = store::cert_issued_at(renewal.store, fingerprint);
    return Found{std::move(retired), std::move(issued)};
  });
  Found found = co_await std::move(reading);
  if (!found.retired) {
    // Only logged: the age check below goes on with its own result.
    kLog.warn("could not retire old certificates: {} device={}", found.retired.error().describe(), device_id);
  } else if (*found.retired > 0) {
    kLog.info("PC uses its renewed certificate device={} retired={}", device_id, *found.retired);
  }
  const std::uint64_t now = renewal.clock.wall_ms();
  std::uint64_t age = 0;
  // Without the `<= now` test an issue time ahead of the clock would wrap the unsigned difference
  // into a huge age and ask for a renewal at once.
  if (found.issued && *found.issued && **found.issued <= now) age = now - **found.issued;
  const auto limit = static_cast<std::uint64_t>(std::chrono::milliseconds(renewal.renew_after).count());
  // With `renew_after` at 10 s the limit is 10000: an age of 9999 ms gives false, 10000 gives
  // true.
  if (age < limit) co_return false;
  kLog.info("certificate is old; asking the PC to renew it device={}", device_id);
  co_return true;
}

asio::awaitable<void> renew_cert(Renewal renewal, std::string device_id, std::string fingerprint, std::string hostname,
                                 std::string csr_pem, pcs::AgentSender queue) {
  auto signing = blocking(renewal.pool, [&] { return sign_and_record(renewal, device_id, fingerprint, csr_pem); });
  auto signed_cert = co_await std::move(signing);
  if (!signed_cert) {
    kLog.warn("could not renew the certificate: {} device={}", signed_cert.error(), device_id);
    auto auditing = blocking(
        renewal.pool, [&] { renewal.audit.record(hostname, "renew_cert", hostname, 1, 0, signed_cert.error()); });
    co_await std::move(auditing);
    co_return;
  }
  auto auditing =
      blocking(renewal.pool, [&] { renewal.audit.record(hostname, "renew_cert", hostname, 1, 1, std::nullopt); });
  co_await std::move(auditing);
  // The certificate's text is moved out here, so this must stay its last use.
  auto sending = queue.send(protocol::hub_message::Certificate{.cert_pem = std::move(*signed_cert)});
  (void)co_await std::move(sending);
}

}  // namespace lab::hub::agent_port
