// The hub's issuance of a PC certificate from a request that arrives over
// "/pair" or in a renewal: any request is refused or gives a certificate that
// reads back. The first byte chooses the form: 0 feeds the rest as the
// request's text, anything else wraps the rest as the DER of a
// "CERTIFICATE REQUEST" block, so that mutations reach the DER reader.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>

#include "base/clock.hpp"
#include "fuzz/fuzz_support.hpp"
#include "security/lab_ca.hpp"
#include "security/pc_cert.hpp"
#include "security/pem.hpp"

namespace security = lab::security;

namespace {

const lab::ManualClock& fixed_clock() {
  static const lab::ManualClock instance(1'772'325'000'250ULL);
  return instance;
}

const security::LabCa& lab_ca() {
  static const security::LabCa ca = [] {
    auto made = security::create_lab_ca("Fuzz Lab", fixed_clock());
    if (!made) {
      std::abort();
    }
    return std::move(*made);
  }();
  return ca;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) {
    return 0;
  }
  const auto rest = lab::fuzz::as_text(data + 1, size - 1);
  const std::string text = data[0] == 0
                               ? std::string(rest)
                               : security::pem_encode(security::kCertificateRequestLabel, lab::fuzz::as_bytes(rest));

  auto cert = security::issue_pc_cert(lab_ca(), text, "pc-0001", fixed_clock());
  if (!cert) {
    return 0;
  }
  LAB_FUZZ_CHECK(security::cert_der_from_pem(*cert).has_value());
  return 0;
}
