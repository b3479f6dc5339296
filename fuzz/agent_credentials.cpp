// The agent's readers of its stored credentials, the lab CA, its certificate
// and its private key (the input is the three texts with a NUL byte between
// them), as it builds the TLS configuration of its hub link. Reading runs on
// every input; the TLS context, whose making costs far more than the reading
// and depends on no input byte, is built only for credentials that read, so
// that TLS's own checks of the certificate and key still run on them.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz/fuzz_support.hpp"
#include "security/tls.hpp"

namespace security = lab::security;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  constexpr std::string_view nul("\0", 1);
  const auto [ca_pem, after_ca] = lab::fuzz::split(lab::fuzz::as_text(data, size), nul);
  const auto [cert_pem, key_pem] = lab::fuzz::split(after_ca, nul);
  const auto credentials = security::read_agent_credentials(ca_pem, cert_pem, key_pem);
  if (credentials) {
    (void)security::agent_client_tls_config(*credentials);
  }
  return 0;
}
