#pragma once

#include <string>
#include <string_view>

#include "security/security_error.hpp"

namespace lab::security {

// A PC's new private key and its certificate request, both PEM text with CR
// LF line ends.
struct KeyAndRequest {
  std::string key_pem;  // "PRIVATE KEY": the PKCS#8 form of an ECDSA P-256 key
  std::string csr_pem;  // "CERTIFICATE REQUEST"
};

// Makes a fresh ECDSA P-256 key and a certificate request for it whose
// subject is the single common name `common_name` (as a UTF8String), signed
// with ECDSA-SHA256. Fails with Cert when OpenSSL cannot make them. Any
// thread; each call draws from the system's random source.
[[nodiscard]] SecurityResult<KeyAndRequest> new_key_and_request(std::string_view common_name);

}  // namespace lab::security
