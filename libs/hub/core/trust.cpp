#include "hub/core/trust.hpp"

#include <openssl/ssl.h>

#include <utility>

#include "security/fingerprint.hpp"
#include "security/pem.hpp"

namespace lab::hub::core {
namespace {

Error security_failure(const security::SecurityError& e) {
  return Error(Errc::security, e.display());
}

}  // namespace

Result<Trust> Trust::open(const HubConfig& config, const Clock& clock) {
  auto ca = security::open_lab_ca(config.data_dir, config.lab_name, clock);
  if (!ca) return std::unexpected(security_failure(ca.error()).with("load the lab CA"));
  auto hub_cert = security::make_hub_server_cert(*ca, clock);
  if (!hub_cert) return std::unexpected(security_failure(hub_cert.error()).with("make the hub certificate"));
  auto cert_der = security::cert_der_from_pem(hub_cert->cert_pem);
  if (!cert_der) return std::unexpected(security_failure(cert_der.error()).with("make the hub certificate"));
  auto key_der = security::key_der_from_pem(hub_cert->key_pem);
  if (!key_der) return std::unexpected(security_failure(key_der.error()).with("make the hub certificate"));

  // The agent listener's client-certificate check trusts the lab CA alone.
  if (auto roots = security::lab_roots(ca->cert_der); !roots)
    return std::unexpected(security_failure(roots.error()).with("client verifier"));
  auto agent_tls = security::hub_server_tls_config(*cert_der, key_der->der, ca->cert_der);
  if (!agent_tls) return std::unexpected(security_failure(agent_tls.error()));
  std::optional<security::TlsContext> console_tls;
  if (config.console_tls) {
    // The same chain and key, but consoles are asked for no certificate:
    // they prove themselves with a PIN. The context is not shared yet, so
    // it may still be changed here.
    auto console = security::hub_server_tls_config(*cert_der, key_der->der, ca->cert_der);
    if (!console) return std::unexpected(security_failure(console.error()));
    SSL_CTX_set_verify(console->get(), SSL_VERIFY_NONE, nullptr);
    console_tls = std::move(*console);
  }
  std::string lab_fingerprint = security::fingerprint(ca->cert_der);
  return Trust{.ca = std::move(*ca),
               .lab_fingerprint = std::move(lab_fingerprint),
               .agent_tls = std::move(*agent_tls),
               .console_tls = std::move(console_tls)};
}

}  // namespace lab::hub::core
