#pragma once

#include <string>
#include <string_view>

#include "base/clock.hpp"
#include "security/lab_ca.hpp"
#include "security/security_error.hpp"

namespace lab::security {

// Turns a PC's certificate request (PEM text; the first block is read,
// whatever its label) into its client certificate, signed by the lab CA and
// returned as PEM text. Only the request's public key is used, exactly as
// requested: the subject is commonName = `device_id`, the usage is
// digitalSignature with clientAuth, validity 365 days from `clock`'s now, and
// the serial number follows from the key, so requests with one key get one
// serial number.
//
// Refused, as Cert with these texts: "Could not parse certificate signing
// request", "Invalid CSR signature", "The requested signature algorithm is
// not supported" (also for a key of another family than the signature
// algorithm: RSA, EC or Ed25519; an EC key may be signed with either ECDSA
// digest; and for an EC key written with explicit curve parameters in place
// of the curve's name), "Unsupported extension requested in CSR" (anything other than
// key usage, subject alternative name, basic constraints and extended key
// usage) and "Invalid subject alternative name type". Pure; any number of
// calls may run at once.
[[nodiscard]] SecurityResult<std::string> issue_pc_cert(const LabCa& ca, std::string_view csr_text,
                                                        std::string_view device_id,
                                                        const Clock& clock = SystemClock::instance());

}  // namespace lab::security
