#pragma once

// Loading the lab CA from the texts of its files, and signing with a loaded
// CA. Private to libs/security and its fuzz targets.

#include <openssl/types.h>

#include <string_view>

#include "base/clock.hpp"

#include "security/lab_ca.hpp"
#include "security/security_error.hpp"

namespace lab::security::detail {

// load_lab_ca for texts read from files: a key text without a well-formed
// PEM block names `key_file` in its error ("PEM error: /data/ca.key: missing
// BEGIN tag"), so the message does not seem to be about the certificate.
[[nodiscard]] SecurityResult<LabCa> load_lab_ca_from_files(std::string_view cert_text, std::string_view key_text,
                                                           std::string_view key_file);

// make_hub_server_cert for a key already made: the certificate for `key`
// (an ECDSA P-256 key) signed by the lab CA, and the key's PEM text. Fails
// with Cert.
[[nodiscard]] SecurityResult<HubServerCert> hub_server_cert_for_key(const LabCa& ca, EVP_PKEY* key,
                                                                    const Clock& clock = SystemClock::instance());

}  // namespace lab::security::detail
