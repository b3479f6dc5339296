/*
 * Assembles X.509 certificates with OpenSSL and signs those the lab CA issues. sign_leaf_cert is
 * the path through the code: it puts in the subject's key first, because the serial is computed
 * from the key bits, then names, validity and extensions, and signs last because the signature
 * covers the rest. The bool helpers leave their reason in OpenSSL's error queue, and
 * generator_error moves it into the returned error. create_lab_ca builds its own certificate from
 * the same helpers.
 */
#include "security/internal/cert_builder.hpp"

#include <chrono>

#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/x509v3.h>

#include "security/fingerprint.hpp"

namespace lab::security::detail {
namespace {

using openssl::Owned;

// A certificate serial number may take at most 20 octets, so 20 of the digest's 32 bytes are kept.
constexpr std::size_t kIdLength = 20;

// The digest a CA key signs certificates with; Ed25519 takes none.
const EVP_MD* signing_digest(KeyAlgorithm algorithm) {
  switch (algorithm) {
    case KeyAlgorithm::ecdsa_p384: return EVP_sha384();
    // X509_sign takes a null digest for Ed25519; naming one such as SHA-256 would make the signing
    // fail.
    case KeyAlgorithm::ed25519: return nullptr;
    case KeyAlgorithm::ecdsa_p256:
    case KeyAlgorithm::rsa: return EVP_sha256();
  }
  // The switch has no default, so a compiler can warn about an enumerator left out. This line is
  // reached only for a value outside the enumerators above.
  return EVP_sha256();
}

// Puts the subject's SubjectPublicKeyInfo into the certificate exactly as it
// came: the same algorithm identifier, parameters and key bits.
bool set_public_key_as_given(X509* x, std::span<const std::uint8_t> spki_der) {
  const auto given = openssl::from_der<X509_PUBKEY_free>(d2i_X509_PUBKEY, spki_der, openssl::Trailing::refused);
  if (!given) return false;
  const unsigned char* bits = nullptr;
  int length = 0;
  X509_ALGOR* given_algorithm = nullptr;
  // The bits and the algorithm still belong to `given`, so both must be copied before it is freed
  // on return.
  if (X509_PUBKEY_get0_param(nullptr, &bits, &length, &given_algorithm, given.get()) != 1 || length <= 0) {
    return false;
  }
  // The certificate owns this object; filling it in place changes the certificate itself.
  X509_PUBKEY* target = X509_get_X509_PUBKEY(x);
  auto* bits_copy = static_cast<unsigned char*>(OPENSSL_memdup(bits, static_cast<std::size_t>(length)));
  if (bits_copy == nullptr) return false;
  // The key bits go in with a placeholder algorithm, which the copy of the
  // given one then replaces.
  if (X509_PUBKEY_set0_param(target, OBJ_nid2obj(NID_undef), V_ASN1_UNDEF, nullptr, bits_copy, length) != 1) {
    OPENSSL_free(bits_copy);
    return false;
  }
  X509_ALGOR* target_algorithm = nullptr;
  // Copying the algorithm whole keeps its parameters as they came; setting a decoded EVP_PKEY
  // instead would encode them afresh.
  return X509_PUBKEY_get0_param(nullptr, nullptr, nullptr, &target_algorithm, target) == 1 &&
         X509_ALGOR_copy(target_algorithm, given_algorithm) == 1;
}

// Appends the subject alternative name extension with one DNS name; on
// failure, what failed.
std::optional<std::string_view> append_dns_name(X509* x, const std::string& dns_name) {
  // Ownership moves inwards step by step: dns passes to name, then name to names, which frees the
  // lot. Until each handover the raw pointers must be freed by hand.
  const Owned<GENERAL_NAMES, GENERAL_NAMES_free> names(GENERAL_NAMES_new());
  GENERAL_NAME* name = GENERAL_NAME_new();
  ASN1_IA5STRING* dns = ASN1_IA5STRING_new();
  const bool built = names && name != nullptr && dns != nullptr &&
                     ASN1_STRING_set(dns, dns_name.data(), static_cast<int>(dns_name.size())) == 1;
  // Some of the allocations may have succeeded; the free functions accept null, so both calls can
  // be made regardless.
  if (!built) {
    GENERAL_NAME_free(name);
    ASN1_IA5STRING_free(dns);
    return "out of memory";
  }
  GENERAL_NAME_set0_value(name, GEN_DNS, dns);
  // The push returns the new element count, or 0 or less on failure. By now name owns dns, so
  // freeing name frees both.
  if (sk_GENERAL_NAME_push(names.get(), name) <= 0) {
    GENERAL_NAME_free(name);
    return "out of memory";
  }
  // The extension stores an encoding of the names, so the list stays owned here.
  if (!append_extension(x, NID_subject_alt_name, names.get(), false)) {
    return "could not add the subject alternative name";
  }
  return std::nullopt;
}

}  // namespace

SecurityError generator_error(std::string_view what) {
  std::string text(what);
  // Taking the reason also empties the queue, so a later error cannot report this one's cause.
  if (const auto reason = openssl::take_first_error()) {
    text += ": ";
    text += *reason;
  }
  return SecurityError::cert(std::move(text));
}

Bytes public_key_bits(const X509_PUBKEY* pubkey) {
  const unsigned char* bits = nullptr;
  int length = 0;
  // The bits point into pubkey, so the caller gets a copy. An empty result means failure.
  if (X509_PUBKEY_get0_param(nullptr, &bits, &length, nullptr, pubkey) != 1 || bits == nullptr) return {};
  return Bytes(bits, bits + length);
}

Bytes key_hash_prefix(std::span<const std::uint8_t> bits) {
  const auto digest = fingerprint_digest(bits);
  return Bytes(digest.begin(), digest.begin() + kIdLength);
}

bool set_serial(X509* x, std::span<const std::uint8_t> key_bits) {
  Bytes serial = key_hash_prefix(key_bits);
  // DER integers are signed, so a first byte of 0x80 or more would need a zero byte before it and
  // make 21 octets. For example 0xba becomes 0x3a, and the serial stays within 20.
  serial[0] &= 0x7f;
  const Owned<BIGNUM, BN_free> number(BN_bin2bn(serial.data(), static_cast<int>(serial.size()), nullptr));
  if (!number) return false;
  const Owned<ASN1_INTEGER, ASN1_INTEGER_free> integer(BN_to_ASN1_INTEGER(number.get(), nullptr));
  return integer && X509_set_serialNumber(x, integer.get()) == 1;
}

bool set_validity(X509* x, std::uint32_t days, const Clock& clock) {
  const ValidityWindow window = validity_window(days, clock);
  // Rounds down to the whole second, so 10.999 s becomes 10 s.
  const auto seconds = [](CertTime t) {
    return static_cast<time_t>(std::chrono::floor<std::chrono::seconds>(t).time_since_epoch().count());
  };
  const Owned<ASN1_TIME, ASN1_TIME_free> not_before(ASN1_TIME_set(nullptr, seconds(window.not_before)));
  const Owned<ASN1_TIME, ASN1_TIME_free> not_after(ASN1_TIME_set(nullptr, seconds(window.not_after)));
  return not_before && not_after && X509_set1_notBefore(x, not_before.get()) == 1 &&
         X509_set1_notAfter(x, not_after.get()) == 1;
}

bool add_utf8_entry(X509_NAME* name, int nid, std::string_view value) {
  // With a plain V_ASN1 type OpenSSL stores the bytes as given. An MBSTRING type would apply its
  // string table, which limits a common name to 64 characters. The -1 and 0 append the entry as a
  // new component at the end of the name.
  return X509_NAME_add_entry_by_NID(name, nid, V_ASN1_UTF8STRING, reinterpret_cast<const unsigned char*>(value.data()),
                                    static_cast<int>(value.size()), -1, 0) == 1;
}

bool append_extension(X509* x, int nid, void* value, bool critical) {
  // `value` must point to the OpenSSL structure that belongs to `nid`, since void* hides a
  // mismatch from the compiler. X509V3_ADD_DEFAULT fails when the extension is already there, so
  // each kind can be added once.
  return X509_add1_ext_i2d(x, nid, value, critical ? 1 : 0, X509V3_ADD_DEFAULT) == 1;
}

bool append_key_usage(X509* x, std::initializer_list<int> bits) {
  const Owned<ASN1_BIT_STRING, ASN1_BIT_STRING_free> usage(ASN1_BIT_STRING_new());
  if (!usage) return false;
  // Bit n is the mask 0x80 >> n in the first byte: digitalSignature alone gives 0x80, while bits 5
  // and 6 give 0x04 | 0x02 = 0x06.
  for (const int bit : bits) {
    if (ASN1_BIT_STRING_set_bit(usage.get(), bit, 1) != 1) return false;
  }
  return append_extension(x, NID_key_usage, usage.get(), true);
}

OctetStringPtr octet_string(std::span<const std::uint8_t> bytes) {
  OctetStringPtr octets(ASN1_OCTET_STRING_new());
  if (!octets || ASN1_OCTET_STRING_set(octets.get(), bytes.data(), static_cast<int>(bytes.size())) != 1) return {};
  return octets;
}

std::optional<KeyAlgorithm> ca_key_algorithm(const EVP_PKEY* key) {
  // RSA-PSS keys have an id of their own, so they fall to the default and are refused.
  switch (EVP_PKEY_get_base_id(key)) {
    case EVP_PKEY_ED25519: return KeyAlgorithm::ed25519;
    case EVP_PKEY_RSA: return KeyAlgorithm::rsa;
    case EVP_PKEY_EC: {
      char group[64] = {};
      std::size_t length = 0;
      if (EVP_PKEY_get_group_name(key, group, sizeof group, &length) != 1) return std::nullopt;
      // Going through the NID lets the comparison work for any name OpenSSL knows the curve by.
      const int nid = OBJ_txt2nid(group);
      if (nid == NID_X9_62_prime256v1) return KeyAlgorithm::ecdsa_p256;
      if (nid == NID_secp384r1) return KeyAlgorithm::ecdsa_p384;
      return std::nullopt;
    }
    default: return std::nullopt;
  }
}

SecurityResult<std::string> sign_leaf_cert(const LabCa& ca, const LeafCertFields& fields, const Clock& clock) {
  const openssl::X509Ptr x(X509_new());
  const openssl::X509NamePtr subject(X509_NAME_new());
  if (!x || !subject) return std::unexpected(generator_error("out of memory"));
  if (X509_set_version(x.get(), X509_VERSION_3) != 1 ||
      !set_public_key_as_given(x.get(), fields.subject_public_key_info)) {
    return std::unexpected(generator_error("could not read the subject's public key"));
  }
  // Not empty here, since set_public_key_as_given refuses a key without bits.
  const Bytes bits = public_key_bits(X509_get_X509_PUBKEY(x.get()));

  // Verifiers find the issuer by comparing this name with the CA certificate's subject, so it is
  // read from the CA's own encoded name and not rebuilt from text.
  const auto issuer =
      openssl::from_der<X509_NAME_free>(d2i_X509_NAME, ca.issuer.subject_name_der, openssl::Trailing::allowed);
  if (!issuer) return std::unexpected(generator_error("could not read the CA name"));
  if (!add_utf8_entry(subject.get(), NID_commonName, fields.common_name) || !set_serial(x.get(), bits) ||
      X509_set_issuer_name(x.get(), issuer.get()) != 1 || X509_set_subject_name(x.get(), subject.get()) != 1 ||
      !set_validity(x.get(), fields.days, clock)) {
    return std::unexpected(generator_error("could not build the certificate"));
  }

  // Extensions, in order: authority key identifier, [subject alternative
  // name,] key usage, extended key usage.
  const Owned<AUTHORITY_KEYID, AUTHORITY_KEYID_free> authority(AUTHORITY_KEYID_new());
  if (!authority) return std::unexpected(generator_error("out of memory"));
  // release() hands the octets to `authority`, which frees them. The value is the CA's key_id, the
  // link from this certificate to the CA's key.
  authority->keyid = octet_string(ca.issuer.key_id).release();
  if (authority->keyid == nullptr || !append_extension(x.get(), NID_authority_key_identifier, authority.get(), false)) {
    return std::unexpected(generator_error("could not add the authority key identifier"));
  }
  if (fields.dns_name) {
    if (const auto failed = append_dns_name(x.get(), *fields.dns_name)) {
      return std::unexpected(generator_error(*failed));
    }
  }
  const Owned<EXTENDED_KEY_USAGE, EXTENDED_KEY_USAGE_free> usages(sk_ASN1_OBJECT_new_null());
  // The order of the conditions matters: key usage is appended before extended key usage, and
  // `usages` is tested before the push. OBJ_nid2obj returns a shared built-in object for a known
  // NID, which freeing the stack leaves alone.
  if (!append_key_usage(x.get(), {kDigitalSignatureBit}) || !usages ||
      sk_ASN1_OBJECT_push(usages.get(), OBJ_nid2obj(fields.extended_key_usage_nid)) <= 0 ||
      !append_extension(x.get(), NID_ext_key_usage, usages.get(), false)) {
    return std::unexpected(generator_error("could not add the key usages"));
  }

  // Any change to the certificate after this call would invalidate its signature. X509_sign
  // returns the signature's size, so success is a positive number and not just 1.
  if (X509_sign(x.get(), ca.issuer.key.get(), signing_digest(ca.issuer.algorithm)) <= 0) {
    return std::unexpected(generator_error("could not sign the certificate"));
  }
  const Bytes der = openssl::to_der(x.get(), i2d_X509);
  if (der.empty()) return std::unexpected(generator_error("could not encode the certificate"));
  return pem_encode(kCertificateLabel, der);
}

}  // namespace lab::security::detail
