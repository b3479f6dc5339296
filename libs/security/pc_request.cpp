#include "security/pc_request.hpp"

#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

#include "security/internal/cert_builder.hpp"
#include "security/internal/openssl.hpp"
#include "security/pem.hpp"

namespace lab::security {

SecurityResult<KeyAndRequest> new_key_and_request(std::string_view common_name) {
  openssl::PkeyPtr key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
  if (!key) return std::unexpected(detail::generator_error("could not make a key"));

  openssl::X509RequestPtr request(X509_REQ_new());
  if (!request || X509_REQ_set_version(request.get(), X509_REQ_VERSION_1) != 1) {
    return std::unexpected(detail::generator_error("could not make a certificate request"));
  }
  X509_NAME* subject = X509_REQ_get_subject_name(request.get());
  if (subject == nullptr || !detail::add_utf8_entry(subject, NID_commonName, common_name) ||
      X509_REQ_set_pubkey(request.get(), key.get()) != 1) {
    return std::unexpected(detail::generator_error("could not fill the certificate request"));
  }
  if (X509_REQ_sign(request.get(), key.get(), EVP_sha256()) <= 0) {
    return std::unexpected(detail::generator_error("could not sign the certificate request"));
  }

  const Bytes request_der = openssl::to_der(request.get(), i2d_X509_REQ);
  openssl::Pkcs8Ptr pkcs8(EVP_PKEY2PKCS8(key.get()));
  if (!pkcs8) return std::unexpected(detail::generator_error("could not encode the key"));
  Bytes key_der = openssl::to_der(pkcs8.get(), i2d_PKCS8_PRIV_KEY_INFO, openssl::Secret::yes);
  if (request_der.empty() || key_der.empty()) {
    return std::unexpected(detail::generator_error("could not encode the key and its request"));
  }
  KeyAndRequest out{.key_pem = pem_encode(kPrivateKeyLabel, key_der),
                    .csr_pem = pem_encode(kCertificateRequestLabel, request_der)};
  OPENSSL_cleanse(key_der.data(), key_der.size());
  return out;
}

}  // namespace lab::security
