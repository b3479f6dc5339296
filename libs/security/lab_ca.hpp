#pragma once

#include <openssl/types.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/clock.hpp"
#include "security/pem.hpp"
#include "security/security_error.hpp"

// The lab's certificate authority: made on the hub's first start, kept as
// "ca.crt" and "ca.key" in the hub's data folder, loaded at every later start.
// It signs the hub's TLS server certificate, the PCs' certificates and the
// usage report.
namespace lab::security {

// The one name the hub's TLS server certificate is made for; agents and the
// console's relay use it as the TLS server name whatever address they reach.
inline constexpr std::string_view kHubServerName = "ploven-lab-hub";

inline constexpr std::string_view kCaCertFileName = "ca.crt";
inline constexpr std::string_view kCaKeyFileName = "ca.key";

// The kinds of CA key the lab can sign with.
enum class KeyAlgorithm { ecdsa_p256, ecdsa_p384, ed25519, rsa };

// What signing as the lab CA takes. The key is read-only after it is built
// and may sign from any number of threads at once.
struct CaIssuer {
  Bytes key_pkcs8_der;  // the CA's private key as PKCS#8 DER
  KeyAlgorithm algorithm = KeyAlgorithm::ecdsa_p256;
  std::shared_ptr<EVP_PKEY> key;           // the same key, opened
  Bytes subject_name_der;                  // the issuer name of every certificate it signs, byte for byte
  std::optional<std::uint32_t> key_usage;  // the CA certificate's key usage bits (OpenSSL KU_*), when present
  Bytes key_id;                            // the authority key identifier of every certificate it signs
};

// The lab CA record: built once at start-up, then only read.
struct LabCa {
  std::string cert_pem;  // for a loaded CA: the text of "ca.crt" as read
  CaIssuer issuer;
  Bytes cert_der;  // its SHA-256 is the lab fingerprint
};

// Makes a new lab CA: an ECDSA P-256 key and a self-signed certificate for
// "<lab name> CA", valid for 7300 days from an hour before `clock`'s now.
// Fails with Cert.
[[nodiscard]] SecurityResult<LabCa> create_lab_ca(std::string_view lab_name,
                                                  const Clock& clock = SystemClock::instance());

// Loads a lab CA from the texts of "ca.crt" and "ca.key". The key must be a
// PKCS#8 ECDSA P-256, ECDSA P-384, Ed25519 or RSA key and must belong to the
// certificate. Dates, basic constraints and key usage are not checked.
// Fails with Cert or Pem.
[[nodiscard]] SecurityResult<LabCa> load_lab_ca(std::string_view cert_text, std::string_view key_text);

// The hub's start-up: with no data folder, a new CA that is never written.
// With both "ca.crt" and "ca.key" in `data_dir`, loads them. Otherwise makes
// a new CA; a lone file is first moved aside to "<name>.orphaned-<UTC time>",
// then "ca.key" (owner-only) and "ca.crt" are each written under ".tmp" and
// moved into place, the key first. Fails with Io, Cert or Pem.
[[nodiscard]] SecurityResult<LabCa> open_lab_ca(const std::optional<std::filesystem::path>& data_dir,
                                                std::string_view lab_name,
                                                const Clock& clock = SystemClock::instance());

// The hub's TLS server certificate and its new key, both as PEM text (the key
// as PKCS#8, label "PRIVATE KEY"). Made anew at every start, never stored.
struct HubServerCert {
  std::string cert_pem;
  std::string key_pem;
};

// Makes a new ECDSA P-256 key and a certificate for kHubServerName signed by
// the lab CA, valid for 397 days. Fails with Cert.
[[nodiscard]] SecurityResult<HubServerCert> make_hub_server_cert(const LabCa& ca,
                                                                 const Clock& clock = SystemClock::instance());

// Signs `bytes` with the lab CA key as ECDSA P-256 with SHA-256; returns the
// DER signature. A CA key of another kind fails with Pem "the lab CA key
// cannot sign".
[[nodiscard]] SecurityResult<Bytes> sign_with_lab_key(const LabCa& ca, std::span<const std::uint8_t> bytes);

}  // namespace lab::security
