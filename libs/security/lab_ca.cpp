/*
 * Makes a self-signed lab CA, loads one from PEM texts, and signs with it. Creating and loading
 * both end in a LabCa that carries the private key in two forms: the EVP_PKEY that sign_leaf_cert
 * uses for certificates, and the PKCS#8 DER that sign_with_lab_key decodes again for signing plain
 * bytes. Hub server certificates get a fresh key and go through sign_leaf_cert.
 */
#include "security/lab_ca.hpp"

#include <memory>

#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "security/internal/cert_builder.hpp"
#include "security/internal/lab_ca_load.hpp"
#include "security/internal/openssl.hpp"

namespace lab::security {
namespace {

using namespace detail;
using openssl::Owned;
using openssl::PkeyPtr;

// 20 × 365 days, a few days short of twenty calendar years because leap days are not counted.
constexpr std::uint32_t kCaDays = 7300;
constexpr std::uint32_t kHubServerDays = 397;
constexpr std::string_view kKeyMismatch = "the lab CA key does not belong to the lab CA certificate";

SecurityError cert_error(std::string_view text) {
  // This text carries no OpenSSL reason. Errors left in the queue would turn up in a later
  // generator_error, which reports the oldest one.
  ERR_clear_error();
  return SecurityError::cert(std::string(text));
}

Bytes key_pkcs8_der(EVP_PKEY* key) {
  const openssl::Pkcs8Ptr p8(EVP_PKEY2PKCS8(key));
  if (!p8) return {};
  // Secret::yes wipes OpenSSL's buffer only. The returned copy holds the unencrypted private key
  // and is the caller's to wipe.
  return openssl::to_der(p8.get(), i2d_PKCS8_PRIV_KEY_INFO, openssl::Secret::yes);
}

PkeyPtr new_p256_key() {
  return PkeyPtr(EVP_EC_gen("P-256"));
}

std::shared_ptr<EVP_PKEY> share(PkeyPtr key) {
  // Copies of a LabCa then share one key object, freed with the last of them.
  return std::shared_ptr<EVP_PKEY>(key.release(), EVP_PKEY_free);
}

}  // namespace

SecurityResult<LabCa> create_lab_ca(std::string_view lab_name, const Clock& clock) {
  PkeyPtr key = new_p256_key();
  if (!key) return std::unexpected(generator_error("could not make the CA key"));

  const openssl::X509Ptr x(X509_new());
  const openssl::X509NamePtr name(X509_NAME_new());
  if (!x || !name) return std::unexpected(generator_error("out of memory"));
  const std::string common_name = std::string(lab_name) + " CA";
  if (!add_utf8_entry(name.get(), NID_commonName, common_name) ||
      !add_utf8_entry(name.get(), NID_organizationName, "PLOVEN Lab")) {
    return std::unexpected(generator_error("could not build the CA name"));
  }
  if (X509_set_version(x.get(), X509_VERSION_3) != 1 || X509_set_pubkey(x.get(), key.get()) != 1) {
    return std::unexpected(generator_error("could not build the CA certificate"));
  }
  // Must follow X509_set_pubkey, which puts the key into the certificate. The same bits give the
  // key identifier and the serial number.
  const Bytes bits = public_key_bits(X509_get_X509_PUBKEY(x.get()));
  const Bytes key_id = key_hash_prefix(bits);
  const OctetStringPtr key_id_octets = octet_string(key_id);
  Owned<BASIC_CONSTRAINTS, BASIC_CONSTRAINTS_free> constraints(BASIC_CONSTRAINTS_new());
  if (bits.empty() || !key_id_octets || !constraints) return std::unexpected(generator_error("out of memory"));
  constraints->ca = 0xff;  // DER writes TRUE as 0xFF, and OpenSSL writes the int's low byte
  // `constraints` owns pathlen from here and frees it. A path length of 0 lets this CA sign end
  // certificates but no further CA below it.
  constraints->pathlen = ASN1_INTEGER_new();
  if (constraints->pathlen == nullptr || ASN1_INTEGER_set(constraints->pathlen, 0) != 1) {
    return std::unexpected(generator_error("out of memory"));
  }
  // Subject and issuer are the same name, as a self-signed certificate requires. The extensions
  // end up in the order key usage, subject key identifier, basic constraints.
  if (!set_serial(x.get(), bits) || X509_set_subject_name(x.get(), name.get()) != 1 ||
      X509_set_issuer_name(x.get(), name.get()) != 1 || !set_validity(x.get(), kCaDays, clock) ||
      !append_key_usage(x.get(), {kKeyCertSignBit, kCrlSignBit}) ||
      !append_extension(x.get(), NID_subject_key_identifier, key_id_octets.get(), false) ||
      !append_extension(x.get(), NID_basic_constraints, constraints.get(), true)) {
    return std::unexpected(generator_error("could not build the CA certificate"));
  }
  if (X509_sign(x.get(), key.get(), EVP_sha256()) <= 0) {
    return std::unexpected(generator_error("could not sign the CA certificate"));
  }

  Bytes cert_der = openssl::to_der(x.get(), i2d_X509);
  Bytes pkcs8 = key_pkcs8_der(key.get());
  Bytes name_der = openssl::to_der(name.get(), i2d_X509_NAME);
  if (cert_der.empty() || pkcs8.empty() || name_der.empty()) {
    return std::unexpected(generator_error("could not encode the CA"));
  }
  // Members are initialised in the order written, so cert_pem is made from cert_der before the
  // last line moves it away. key_usage holds the same two usages as the extension, in the flag
  // form that X509_get_key_usage gives for a loaded CA.
  return LabCa{
      .cert_pem = pem_encode(kCertificateLabel, cert_der),
      .issuer =
          CaIssuer{
              .key_pkcs8_der = std::move(pkcs8),
              .algorithm = KeyAlgorithm::ecdsa_p256,
              .key = share(std::move(key)),
              .subject_name_der = std::move(name_der),
              .key_usage = KU_KEY_CERT_SIGN | KU_CRL_SIGN,
              .key_id = key_id,
          },
      .cert_der = std::move(cert_der),
  };
}

SecurityResult<LabCa> load_lab_ca(std::string_view cert_text, std::string_view key_text) {
  return detail::load_lab_ca_from_files(cert_text, key_text, {});
}

SecurityResult<LabCa> detail::load_lab_ca_from_files(std::string_view cert_text, std::string_view key_text,
                                                     std::string_view key_file) {
  // The key: the first PEM block, whatever its label, as PKCS#8 only.
  auto key_block = first_pem_block(key_text);
  // The file name goes into the message only when there is one; load_lab_ca passes an empty name.
  if (!key_block) {
    std::string text = "PEM error: ";
    if (!key_file.empty()) {
      text += key_file;
      text += ": ";
    }
    return std::unexpected(cert_error(text + key_block.error()));
  }
  const auto p8 =
      openssl::from_der<PKCS8_PRIV_KEY_INFO_free>(d2i_PKCS8_PRIV_KEY_INFO, key_block->der, openssl::Trailing::refused);
  if (!p8) return std::unexpected(cert_error("Could not parse key pair"));
  PkeyPtr key(EVP_PKCS82PKEY(p8.get()));
  // A key that cannot be decoded and one of an unsupported kind or curve both leave this empty and
  // get the same error.
  const auto algorithm = key ? ca_key_algorithm(key.get()) : std::nullopt;
  if (!algorithm) return std::unexpected(cert_error("Could not parse key pair"));
  // A key whose private half does not fit its public half reads and matches
  // the certificate, yet signs nothing: refuse it with the other unusable keys.
  const std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> check(
      EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr), &EVP_PKEY_CTX_free);
  if (!check || EVP_PKEY_pairwise_check(check.get()) != 1) {
    ERR_clear_error();
    return std::unexpected(cert_error("Could not parse key pair"));
  }

  // The certificate: the first PEM block, whatever its label.
  const auto cert_block = first_pem_block(cert_text);
  if (!cert_block) return std::unexpected(cert_error("Could not parse certificate"));
  const auto cert = openssl::from_der<X509_free>(d2i_X509, cert_block->der, openssl::Trailing::refused);
  if (!cert) return std::unexpected(cert_error("Could not parse certificate"));
  // The search begins after the given position, so -1 covers all extensions and first_usage looks
  // for a second one. Two key usage extensions would leave no single answer, so such a certificate
  // is refused.
  const int first_usage = X509_get_ext_by_NID(cert.get(), NID_key_usage, -1);
  if (first_usage >= 0 && X509_get_ext_by_NID(cert.get(), NID_key_usage, first_usage) >= 0) {
    return std::unexpected(cert_error("Could not parse certificate"));
  }
  // Stays empty when the extension is absent. X509_get_key_usage would return all bits set in that
  // case, which could not be told from a real value.
  std::optional<std::uint32_t> key_usage;
  if (first_usage >= 0) key_usage = X509_get_key_usage(cert.get());

  // A key that does not belong to the certificate would sign certificates
  // that no PC can verify: refuse it here rather than fail later.
  const EVP_PKEY* cert_key = X509_get0_pubkey(cert.get());
  // EVP_PKEY_eq returns 0 for different keys and a negative number for keys it cannot compare, so
  // only 1 counts as a match.
  if (cert_key == nullptr || EVP_PKEY_eq(cert_key, key.get()) != 1) {
    return std::unexpected(cert_error(kKeyMismatch));
  }

  Bytes key_id;
  // sign_leaf_cert writes this into each certificate as the authority key identifier, so the CA
  // certificate's own identifier comes first. Without one, it is derived from the key as
  // create_lab_ca does.
  if (const ASN1_OCTET_STRING* ski = X509_get0_subject_key_id(cert.get()); ski != nullptr) {
    key_id.assign(ASN1_STRING_get0_data(ski), ASN1_STRING_get0_data(ski) + ASN1_STRING_length(ski));
  } else {
    key_id = key_hash_prefix(public_key_bits(X509_get_X509_PUBKEY(cert.get())));
  }
  Bytes name_der = openssl::to_der(X509_get_subject_name(cert.get()), i2d_X509_NAME);
  if (name_der.empty()) return std::unexpected(generator_error("could not read the CA name"));

  LAB_TRY(Bytes cert_der, cert_der_from_pem(cert_text));
  // cert_pem keeps the text exactly as given, including anything around the PEM block. The key's
  // DER can be moved out now because `p8` and `key` were decoded from it earlier.
  return LabCa{
      .cert_pem = std::string(cert_text),
      .issuer =
          CaIssuer{
              .key_pkcs8_der = std::move(key_block->der),
              .algorithm = *algorithm,
              .key = share(std::move(key)),
              .subject_name_der = std::move(name_der),
              .key_usage = key_usage,
              .key_id = std::move(key_id),
          },
      .cert_der = std::move(cert_der),
  };
}

SecurityResult<HubServerCert> make_hub_server_cert(const LabCa& ca, const Clock& clock) {
  const PkeyPtr key = new_p256_key();
  if (!key) return std::unexpected(generator_error("could not make the hub key"));
  // The key is only lent to this call and freed on return; its PEM text in the result is what
  // remains.
  return detail::hub_server_cert_for_key(ca, key.get(), clock);
}

SecurityResult<HubServerCert> detail::hub_server_cert_for_key(const LabCa& ca, EVP_PKEY* key, const Clock& clock) {
  // i2d_PUBKEY writes a SubjectPublicKeyInfo, the form sign_leaf_cert copies into the certificate.
  Bytes spki = openssl::to_der(key, i2d_PUBKEY);
  Bytes pkcs8 = key_pkcs8_der(key);
  if (spki.empty() || pkcs8.empty()) return std::unexpected(generator_error("could not encode the hub key"));
  auto cert_pem = detail::sign_leaf_cert(ca,
                                         detail::LeafCertFields{
                                             .subject_public_key_info = std::move(spki),
                                             .common_name = std::string(kHubServerName),
                                             .dns_name = std::string(kHubServerName),
                                             .extended_key_usage_nid = NID_server_auth,
                                             .days = kHubServerDays,
                                         },
                                         clock);
  HubServerCert out;
  if (cert_pem) {
    out.cert_pem = std::move(*cert_pem);
    out.key_pem = pem_encode(kPrivateKeyLabel, pkcs8);
  }
  // The signing error is returned only after this line, so the private key bytes are wiped whether
  // or not signing succeeded.
  OPENSSL_cleanse(pkcs8.data(), pkcs8.size());
  if (!cert_pem) return std::unexpected(std::move(cert_pem).error());
  return out;
}

SecurityResult<Bytes> sign_with_lab_key(const LabCa& ca, std::span<const std::uint8_t> bytes) {
  // Failures below share one message, and the queue is emptied so that OpenSSL's reasons do not
  // leak into a later error.
  const auto cannot_sign = [] {
    ERR_clear_error();
    return std::unexpected(SecurityError::pem("the lab CA key cannot sign"));
  };
  const auto p8 = openssl::from_der<PKCS8_PRIV_KEY_INFO_free>(d2i_PKCS8_PRIV_KEY_INFO, ca.issuer.key_pkcs8_der,
                                                              openssl::Trailing::allowed);
  const PkeyPtr key(p8 ? EVP_PKCS82PKEY(p8.get()) : nullptr);
  // An unsupported key yields an empty optional, which also differs from ecdsa_p256. RSA, Ed25519
  // and P-384 keys can sign certificates but are refused here.
  if (!key || ca_key_algorithm(key.get()) != KeyAlgorithm::ecdsa_p256) return cannot_sign();

  const Owned<EVP_MD_CTX, EVP_MD_CTX_free> ctx(EVP_MD_CTX_new());
  std::size_t length = 0;
  // With a null output buffer, EVP_DigestSign reports only the largest size the signature can
  // have.
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1 ||
      EVP_DigestSign(ctx.get(), nullptr, &length, bytes.data(), bytes.size()) != 1) {
    return cannot_sign();
  }
  Bytes signature(length);
  if (EVP_DigestSign(ctx.get(), signature.data(), &length, bytes.data(), bytes.size()) != 1) return cannot_sign();
  // An ECDSA signature is DER whose length varies with its two integers. If 72 bytes were reserved
  // and 71 written, the unused last byte must go, or it would count as part of the signature.
  signature.resize(length);
  return signature;
}

}  // namespace lab::security
