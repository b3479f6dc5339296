// The hub's reader of its lab CA files, "ca.crt" and "ca.key" (the input is
// the certificate's text, a NUL byte, then the key's text). A pair that loads
// can sign: it issues the hub's server certificate.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz/fuzz_support.hpp"
#include "security/lab_ca.hpp"

namespace security = lab::security;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto [cert_text, key_text] = lab::fuzz::split(lab::fuzz::as_text(data, size), std::string_view("\0", 1));
  auto ca = security::load_lab_ca(cert_text, key_text);
  if (!ca) {
    return 0;
  }
  LAB_FUZZ_CHECK(security::make_hub_server_cert(*ca).has_value());
  return 0;
}
