// The PEM readers of the lab PKI: the first block whatever its label, and the
// certificate, request and private-key readers. A block that reads is
// written again and reads back the same.

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_support.hpp"
#include "security/pem.hpp"

namespace security = lab::security;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto text = lab::fuzz::as_text(data, size);

  if (auto block = security::first_pem_block(text)) {
    auto again = security::first_pem_block(security::pem_encode(block->label, block->der));
    LAB_FUZZ_CHECK(again.has_value());
    LAB_FUZZ_CHECK(again->label == block->label);
    LAB_FUZZ_CHECK(again->der == block->der);
  }
  if (auto der = security::cert_der_from_pem(text)) {
    auto again = security::cert_der_from_pem(security::pem_encode(security::kCertificateLabel, *der));
    LAB_FUZZ_CHECK(again.has_value() && *again == *der);
  }
  (void)security::csr_der_from_pem(text);
  (void)security::key_der_from_pem(text);
  return 0;
}
