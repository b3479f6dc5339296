#pragma once

#include <openssl/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "security/tls.hpp"

// Throwaway keys and certificates for the trust tests, made with OpenSSL at
// run time: lab-like CAs, hub and PC certificates, and the broken ones the
// tests need (other names, no DNS name, expired, a key that does not belong
// to its certificate).
namespace lab::security::trust_testing {

enum class CertRole { ca, server, client };

struct CertFields {
  std::string common_name;
  std::vector<std::string> dns_names;  // subjectAltName DNS entries
  CertRole role = CertRole::server;
  long valid_from_days = -1;  // relative to now
  long valid_to_days = 30;
};

// An EC P-256 key with a certificate.
class TestIdentity {
 public:
  // Signed by `issuer`, or self-signed when `issuer` is null.
  static TestIdentity make(const CertFields& fields, const TestIdentity* issuer = nullptr);

  std::vector<std::uint8_t> cert_der() const;
  std::string cert_pem() const;               // LF line ends, as OpenSSL writes
  std::vector<std::uint8_t> key_der() const;  // PKCS#8
  std::string key_pem() const;                // PKCS#8
  std::string sec1_key_pem() const;           // "EC PRIVATE KEY"

  X509* cert() const { return cert_.get(); }
  EVP_PKEY* key() const { return key_.get(); }

 private:
  std::shared_ptr<X509> cert_;
  std::shared_ptr<EVP_PKEY> key_;
};

// A certificate request (PEM) for `id`'s key with the common name `cn`.
std::string csr_pem(const TestIdentity& id, const std::string& cn);

// A private key whose public half is `owner`'s but whose secret scalar is
// another key's: a server holding it presents `owner`'s certificate but
// cannot sign for it.
std::vector<std::uint8_t> impostor_key_der(const TestIdentity& owner);

// A plain server context for the tests' other servers: presents `leaf` (with
// `key_der` when given, else the leaf's own key) and then `chain`, asks for
// no client certificate, and speaks TLS up to `max_version`.
TlsContext test_server_context(const TestIdentity& leaf, const std::vector<const TestIdentity*>& chain, int max_version,
                               const std::vector<std::uint8_t>* key_der = nullptr);

// A client context that speaks TLS 1.2 at most and checks nothing.
TlsContext tls12_client_context();

// A client context of another program: TLS up to 1.3, offering only the key
// exchange `groups` (OpenSSL's list syntax, "ffdhe8192"), checking nothing.
TlsContext client_context_with_groups(const char* groups);

}  // namespace lab::security::trust_testing
