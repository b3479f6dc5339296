#include "security/pc_cert.hpp"

#include <memory>
#include <optional>

#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "security/internal/cert_builder.hpp"
#include "security/internal/openssl.hpp"
#include "security/pem.hpp"

namespace lab::security {
namespace {

constexpr std::string_view kUnreadable = "Could not parse certificate signing request";
constexpr std::string_view kBadSignature = "Invalid CSR signature";
constexpr std::string_view kUnsupportedAlgorithm = "The requested signature algorithm is not supported";
constexpr std::string_view kUnsupportedExtension = "Unsupported extension requested in CSR";
constexpr std::string_view kUnsupportedAltName = "Invalid subject alternative name type";
constexpr std::uint32_t kPcDays = 365;

void free_extensions(STACK_OF(X509_EXTENSION) * extensions) {
  sk_X509_EXTENSION_pop_free(extensions, X509_EXTENSION_free);
}
using ExtensionsPtr = openssl::Owned<STACK_OF(X509_EXTENSION), free_extensions>;
using GeneralNamesPtr = openssl::Owned<GENERAL_NAMES, GENERAL_NAMES_free>;

std::unexpected<SecurityError> refuse(std::string_view text) {
  ERR_clear_error();
  return std::unexpected(SecurityError::cert(std::string(text)));
}

// True when every arc of the object identifier fits in 64 bits. OpenSSL reads
// larger arcs without complaint and then knows the algorithm by no name.
bool arcs_fit_64_bits(const ASN1_OBJECT* object) {
  const unsigned char* data = OBJ_get0_data(object);
  const std::size_t length = OBJ_length(object);
  if (data == nullptr) return false;
  std::uint64_t arc = 0;
  for (std::size_t i = 0; i < length; ++i) {
    if (arc >> 57 != 0) return false;  // seven more bits would not fit
    arc = arc << 7 | (data[i] & 0x7f);
    if ((data[i] & 0x80) == 0) arc = 0;
  }
  return true;
}

// True when the request's key is of the family its signature algorithm
// belongs to: RSA for the RSA signatures, an EC key for ECDSA (on whichever
// curve, with whichever of the two digests), Ed25519 for Ed25519. The
// certificate carries the request's key exactly as requested, so a key of
// another family would make a certificate whose key contradicts the request.
bool key_suits_signature(int signature_nid, const EVP_PKEY* key) {
  const int key_type = EVP_PKEY_get_base_id(key);
  switch (signature_nid) {
    case NID_sha256WithRSAEncryption:
    case NID_sha384WithRSAEncryption:
    case NID_sha512WithRSAEncryption: return key_type == EVP_PKEY_RSA;
    case NID_ecdsa_with_SHA256:
    case NID_ecdsa_with_SHA384: return key_type == EVP_PKEY_EC;
    case NID_ED25519: return key_type == EVP_PKEY_ED25519;
    default: return false;
  }
}

// True unless the key is an EC key written with its curve's explicit
// parameters instead of the curve's name. The certificate would carry them as
// requested, and chain verification (the agent listener's too) refuses a
// certificate whose key has explicit parameters, so the PC would be turned
// away after a pairing that seemed to succeed.
bool names_its_curve(const EVP_PKEY* key) {
  if (EVP_PKEY_get_base_id(key) != EVP_PKEY_EC) return true;
  char encoding[32] = {};
  std::size_t length = 0;
  if (EVP_PKEY_get_utf8_string_param(key, OSSL_PKEY_PARAM_EC_ENCODING, encoding, sizeof encoding, &length) != 1) {
    return false;
  }
  return std::string_view(encoding, length) == OSSL_PKEY_EC_ENCODING_GROUP;
}

bool is_allowed_signature(int nid) {
  switch (nid) {
    case NID_sha256WithRSAEncryption:
    case NID_sha384WithRSAEncryption:
    case NID_sha512WithRSAEncryption:
    case NID_ecdsa_with_SHA256:
    case NID_ecdsa_with_SHA384:
    case NID_ED25519: return true;
    default: return false;
  }
}

void free_extension_value(int nid, void* value) {
  const X509V3_EXT_METHOD* method = X509V3_EXT_get_nid(nid);
  if (method->it != nullptr) {
    ASN1_item_free(static_cast<ASN1_VALUE*>(value), ASN1_ITEM_ptr(method->it));
  } else if (method->ext_free != nullptr) {
    method->ext_free(value);
  }
}

// Reads the requested extensions only to refuse what the lab never grants;
// their values are then dropped.
std::optional<std::string_view> check_requested_extensions(const X509_REQ* request) {
  const ExtensionsPtr extensions(X509_REQ_get_extensions(const_cast<X509_REQ*>(request)));
  if (!extensions) return kUnreadable;
  for (int i = 0; i < sk_X509_EXTENSION_num(extensions.get()); ++i) {
    X509_EXTENSION* extension = sk_X509_EXTENSION_value(extensions.get(), i);
    const int nid = OBJ_obj2nid(X509_EXTENSION_get_object(extension));
    if (nid != NID_key_usage && nid != NID_subject_alt_name && nid != NID_basic_constraints &&
        nid != NID_ext_key_usage) {
      return kUnsupportedExtension;
    }
    void* value = X509V3_EXT_d2i(extension);
    if (value == nullptr) return kUnreadable;
    if (nid != NID_subject_alt_name) {
      free_extension_value(nid, value);
      continue;
    }
    const GeneralNamesPtr names(static_cast<GENERAL_NAMES*>(value));
    for (int n = 0; n < sk_GENERAL_NAME_num(names.get()); ++n) {
      const GENERAL_NAME* name = sk_GENERAL_NAME_value(names.get(), n);
      if (name->type != GEN_DNS && name->type != GEN_EMAIL && name->type != GEN_URI && name->type != GEN_IPADD) {
        return kUnsupportedAltName;
      }
    }
  }
  return std::nullopt;
}

}  // namespace

SecurityResult<std::string> issue_pc_cert(const LabCa& ca, std::string_view csr_text, std::string_view device_id,
                                          const Clock& clock) {
  const auto block = first_pem_block(csr_text);
  if (!block) return refuse(kUnreadable);
  const auto request = openssl::from_der<X509_REQ_free>(d2i_X509_REQ, block->der, openssl::Trailing::refused);
  if (!request) return refuse(kUnreadable);
  const X509_ALGOR* signature_algorithm = nullptr;
  X509_REQ_get0_signature(request.get(), nullptr, &signature_algorithm);
  const ASN1_OBJECT* signature_object = nullptr;
  X509_ALGOR_get0(&signature_object, nullptr, nullptr, signature_algorithm);
  if (signature_object == nullptr || !arcs_fit_64_bits(signature_object)) return refuse(kUnreadable);

  EVP_PKEY* key = X509_REQ_get0_pubkey(request.get());
  if (key == nullptr || X509_REQ_verify(request.get(), key) != 1) return refuse(kBadSignature);

  const int signature_nid = X509_REQ_get_signature_nid(request.get());
  if (!is_allowed_signature(signature_nid) || !key_suits_signature(signature_nid, key) || !names_its_curve(key)) {
    return refuse(kUnsupportedAlgorithm);
  }
  if (X509_REQ_get_subject_name(request.get()) == nullptr) return refuse(kUnreadable);
  if (const auto refusal = check_requested_extensions(request.get())) return refuse(*refusal);

  Bytes spki_der = openssl::to_der(X509_REQ_get_X509_PUBKEY(request.get()), i2d_X509_PUBKEY);
  if (spki_der.empty()) return refuse(kUnreadable);

  return detail::sign_leaf_cert(ca,
                                detail::LeafCertFields{
                                    .subject_public_key_info = std::move(spki_der),
                                    .common_name = std::string(device_id),
                                    .dns_name = std::nullopt,
                                    .extended_key_usage_nid = NID_client_auth,
                                    .days = kPcDays,
                                },
                                clock);
}

}  // namespace lab::security
