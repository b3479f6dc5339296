#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "security/security_error.hpp"

namespace lab::security {

using Bytes = std::vector<std::uint8_t>;

inline constexpr std::string_view kCertificateLabel = "CERTIFICATE";
inline constexpr std::string_view kCertificateRequestLabel = "CERTIFICATE REQUEST";
inline constexpr std::string_view kPrivateKeyLabel = "PRIVATE KEY";

// Writes one PEM block the way the lab writes every PEM text: the begin line,
// the standard Base64 (with padding) of `der` in lines of 64 characters, the
// end line; every line, the last included, ends with CR LF.
std::string pem_encode(std::string_view label, std::span<const std::uint8_t> der);

// One decoded PEM section.
struct PemBlock {
  std::string label;
  Bytes der;
};

// The first PEM section of `text`, whatever its label. On failure returns the
// reader's description of the fault: "missing BEGIN tag" when the text holds
// no section at all.
std::expected<PemBlock, std::string> first_pem_block(std::string_view text);

// The DER of the first section labelled "CERTIFICATE"; other sections are
// skipped. Fails with Pem "certificate: " + the fault ("no items found").
[[nodiscard]] SecurityResult<Bytes> cert_der_from_pem(std::string_view text);

// The DER of the first section labelled "CERTIFICATE REQUEST". Fails with Pem
// "certificate request: " + the fault.
[[nodiscard]] SecurityResult<Bytes> csr_der_from_pem(std::string_view text);

// The encodings of a private key block, by its label.
enum class KeyKind {
  pkcs8,  // "PRIVATE KEY"
  pkcs1,  // "RSA PRIVATE KEY"
  sec1,   // "EC PRIVATE KEY"
};

struct KeyDer {
  KeyKind kind = KeyKind::pkcs8;
  Bytes der;
};

// The DER and kind of the first private key section (any of the three
// labels). Fails with Pem "private key: " + the fault.
[[nodiscard]] SecurityResult<KeyDer> key_der_from_pem(std::string_view text);

}  // namespace lab::security
