// The hub's reader of its lab CA files, "ca.crt" and "ca.key" (the input is
// the certificate's text, a NUL byte, then the key's text). A pair that loads
// can sign: it issues the hub's server certificate, for a hub key made once
// per run (making a key per input would cost more than the reading and
// depends on no input byte).

#include <openssl/ec.h>
#include <openssl/evp.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "fuzz/fuzz_support.hpp"
#include "security/internal/lab_ca_load.hpp"
#include "security/lab_ca.hpp"

namespace security = lab::security;

namespace {

EVP_PKEY* hub_key() {
  static EVP_PKEY* const key = [] {
    EVP_PKEY* made = EVP_EC_gen("P-256");
    if (made == nullptr) {
      std::abort();
    }
    return made;
  }();
  return key;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto [cert_text, key_text] = lab::fuzz::split(lab::fuzz::as_text(data, size), std::string_view("\0", 1));
  auto ca = security::load_lab_ca(cert_text, key_text);
  if (!ca) {
    return 0;
  }
  LAB_FUZZ_CHECK(security::detail::hub_server_cert_for_key(*ca, hub_key()).has_value());
  return 0;
}
