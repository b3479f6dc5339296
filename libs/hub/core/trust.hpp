#pragma once

// The hub's trust material: the lab CA, its fingerprint and the TLS
// configurations built on a new hub certificate.

#include <optional>
#include <string>

#include "base/clock.hpp"
#include "base/error.hpp"
#include "hub/core/config.hpp"
#include "security/lab_ca.hpp"
#include "security/tls.hpp"

namespace lab::hub::core {

// Immutable once made; shared between threads.
struct Trust {
  security::LabCa ca;
  // The lab fingerprint: SHA-256 of the CA certificate's DER, 64 hex digits.
  std::string lab_fingerprint;
  security::TlsContext agent_tls;
  // Present when the console listener speaks TLS.
  std::optional<security::TlsContext> console_tls;

  // Loads the lab CA from the data folder (or makes it; a fresh one in
  // memory without a data folder), makes a new hub server certificate and
  // the agent listener's TLS configuration, and the console listener's when
  // `config.console_tls` asks for it. Blocking.
  [[nodiscard]] static Result<Trust> open(const HubConfig& config, const Clock& clock);
};

}  // namespace lab::hub::core
