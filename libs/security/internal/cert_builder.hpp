#pragma once

// Building blocks of the certificates the lab CA makes: its own, the hub's
// TLS server certificate and the PCs' certificates. Private to libs/security.

#include <openssl/x509.h>

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/clock.hpp"
#include "security/internal/openssl.hpp"
#include "security/lab_ca.hpp"
#include "security/pem.hpp"
#include "security/security_error.hpp"

namespace lab::security::detail {

// Bit numbers of the key usage BIT STRING.
inline constexpr int kDigitalSignatureBit = 0;
inline constexpr int kKeyCertSignBit = 5;
inline constexpr int kCrlSignBit = 6;

// A Cert error for a failed OpenSSL step: what failed, then OpenSSL's first
// reason, if it gave one. The error queue is emptied either way.
SecurityError generator_error(std::string_view what);

// The subjectPublicKey bits of a key: the uncompressed point for ECDSA.
Bytes public_key_bits(const X509_PUBKEY* pubkey);

// The first 20 bytes of the SHA-256 of a key's bits: the key identifier of a
// lab CA and, with the top bit cleared, the serial number of a certificate.
Bytes key_hash_prefix(std::span<const std::uint8_t> bits);

// The serial number made from the subject's key bits.
bool set_serial(X509* x, std::span<const std::uint8_t> key_bits);
// validity_window of `days` from `clock`'s now.
bool set_validity(X509* x, std::uint32_t days, const Clock& clock);
// Adds a name attribute as a UTF8String, whatever its length.
bool add_utf8_entry(X509_NAME* name, int nid, std::string_view value);
// Appends an extension; the order of the calls is the order in the certificate.
bool append_extension(X509* x, int nid, void* value, bool critical);
// Appends a critical key usage extension with `bits` set.
bool append_key_usage(X509* x, std::initializer_list<int> bits);
using OctetStringPtr = openssl::Owned<ASN1_OCTET_STRING, ASN1_OCTET_STRING_free>;
// An OCTET STRING holding `bytes`; null when out of memory.
OctetStringPtr octet_string(std::span<const std::uint8_t> bytes);

// The algorithm of a key the lab CA can sign with; none for any other key.
std::optional<KeyAlgorithm> ca_key_algorithm(const EVP_PKEY* key);

// The parts of a certificate signed by the lab CA that differ between the
// hub's server certificate and a PC's certificate.
struct LeafCertFields {
  Bytes subject_public_key_info;        // the subject's key, DER, copied as it is
  std::string common_name;              // the only subject attribute
  std::optional<std::string> dns_name;  // the one subject alternative name, when wanted
  int extended_key_usage_nid = 0;       // NID_server_auth or NID_client_auth
  std::uint32_t days = 0;
};

// Signs a certificate with the lab CA: version 3; serial from the SHA-256 of
// the subject's key bits; issuer = the CA's subject name; extensions in the
// order authority key identifier, [subject alternative name,] key usage
// digitalSignature (critical), extended key usage. Returns its PEM text.
// Fails with Cert.
[[nodiscard]] SecurityResult<std::string> sign_leaf_cert(const LabCa& ca, const LeafCertFields& fields,
                                                         const Clock& clock);

}  // namespace lab::security::detail
