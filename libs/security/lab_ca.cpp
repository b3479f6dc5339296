#include "security/lab_ca.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include <fmt/core.h>
#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "base/log.hpp"
#include "base/text.hpp"
#include "security/fingerprint.hpp"

namespace lab::security {
namespace {

namespace fs = std::filesystem;

const log::Logger kLog{"lab_security::ca"};

constexpr std::uint32_t kCaDays = 7300;
constexpr std::uint32_t kHubServerDays = 397;
constexpr std::size_t kIdLength = 20;
constexpr std::string_view kKeyMismatch = "the lab CA key does not belong to the lab CA certificate";

template <auto Free>
struct Deleter {
  template <class T>
  void operator()(T* p) const noexcept {
    Free(p);
  }
};
// An OpenSSL object freed by `Free`.
template <class T, auto Free>
using Owned = std::unique_ptr<T, Deleter<Free>>;
using X509Ptr = Owned<X509, X509_free>;
using X509NamePtr = Owned<X509_NAME, X509_NAME_free>;
using PkeyPtr = Owned<EVP_PKEY, EVP_PKEY_free>;
using P8Ptr = Owned<PKCS8_PRIV_KEY_INFO, PKCS8_PRIV_KEY_INFO_free>;
using OctetStringPtr = Owned<ASN1_OCTET_STRING, ASN1_OCTET_STRING_free>;

// A Cert error for a failed OpenSSL step: what failed, then OpenSSL's first
// reason, if it gave one. The error queue is emptied either way.
SecurityError generator_error(std::string_view what) {
  std::string text(what);
  if (const unsigned long code = ERR_peek_error(); code != 0) {
    char reason[256];
    ERR_error_string_n(code, reason, sizeof reason);
    text += ": ";
    text += reason;
  }
  ERR_clear_error();
  return SecurityError::cert(std::move(text));
}

SecurityError cert_error(std::string_view text) {
  ERR_clear_error();
  return SecurityError::cert(std::string(text));
}

// DER bytes of any i2d-encodable OpenSSL object; empty on failure.
template <class T, class Encode>
Bytes to_der(const T* object, Encode encode) {
  unsigned char* buffer = nullptr;
  const int length = encode(object, &buffer);
  if (length <= 0) return {};
  Bytes der(buffer, buffer + length);
  OPENSSL_free(buffer);
  return der;
}

Bytes key_pkcs8_der(EVP_PKEY* key) {
  const P8Ptr p8(EVP_PKEY2PKCS8(key));
  if (!p8) return {};
  unsigned char* buffer = nullptr;
  const int length = i2d_PKCS8_PRIV_KEY_INFO(p8.get(), &buffer);
  if (length <= 0) return {};
  Bytes der(buffer, buffer + length);
  OPENSSL_clear_free(buffer, static_cast<std::size_t>(length));
  return der;
}

// The subjectPublicKey bits of a key: the uncompressed point for ECDSA.
Bytes public_key_bits(const X509_PUBKEY* pubkey) {
  const unsigned char* bits = nullptr;
  int length = 0;
  if (X509_PUBKEY_get0_param(nullptr, &bits, &length, nullptr, pubkey) != 1 || bits == nullptr) return {};
  return Bytes(bits, bits + length);
}

// The first 20 bytes of the SHA-256 of a key's bits: the key identifier of a
// lab CA and, with the top bit cleared, the serial number of a certificate.
Bytes key_hash_prefix(std::span<const std::uint8_t> bits) {
  const auto digest = fingerprint_digest(bits);
  return Bytes(digest.begin(), digest.begin() + kIdLength);
}

bool set_serial(X509* x, std::span<const std::uint8_t> key_bits) {
  Bytes serial = key_hash_prefix(key_bits);
  serial[0] &= 0x7f;
  const Owned<BIGNUM, BN_free> number(BN_bin2bn(serial.data(), static_cast<int>(serial.size()), nullptr));
  if (!number) return false;
  const Owned<ASN1_INTEGER, ASN1_INTEGER_free> integer(BN_to_ASN1_INTEGER(number.get(), nullptr));
  return integer && X509_set_serialNumber(x, integer.get()) == 1;
}

bool set_validity(X509* x, std::uint32_t days, const Clock& clock) {
  const ValidityWindow window = validity_window(days, clock);
  const auto seconds = [](CertTime t) {
    return static_cast<time_t>(std::chrono::floor<std::chrono::seconds>(t).time_since_epoch().count());
  };
  const Owned<ASN1_TIME, ASN1_TIME_free> not_before(ASN1_TIME_set(nullptr, seconds(window.not_before)));
  const Owned<ASN1_TIME, ASN1_TIME_free> not_after(ASN1_TIME_set(nullptr, seconds(window.not_after)));
  return not_before && not_after && X509_set1_notBefore(x, not_before.get()) == 1 &&
         X509_set1_notAfter(x, not_after.get()) == 1;
}

// Adds a name attribute as a UTF8String, whatever its length.
bool add_utf8_entry(X509_NAME* name, int nid, std::string_view value) {
  return X509_NAME_add_entry_by_NID(name, nid, V_ASN1_UTF8STRING, reinterpret_cast<const unsigned char*>(value.data()),
                                    static_cast<int>(value.size()), -1, 0) == 1;
}

// Appends an extension; the order of the calls is the order in the certificate.
bool append_extension(X509* x, int nid, void* value, bool critical) {
  return X509_add1_ext_i2d(x, nid, value, critical ? 1 : 0, X509V3_ADD_DEFAULT) == 1;
}

bool append_key_usage(X509* x, std::initializer_list<int> bits) {
  const Owned<ASN1_BIT_STRING, ASN1_BIT_STRING_free> usage(ASN1_BIT_STRING_new());
  if (!usage) return false;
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

// Bit numbers of the key usage BIT STRING.
constexpr int kDigitalSignatureBit = 0;
constexpr int kKeyCertSignBit = 5;
constexpr int kCrlSignBit = 6;

// The digest a CA key signs certificates with; Ed25519 takes none.
const EVP_MD* signing_digest(KeyAlgorithm algorithm) {
  switch (algorithm) {
    case KeyAlgorithm::ecdsa_p384: return EVP_sha384();
    case KeyAlgorithm::ed25519: return nullptr;
    case KeyAlgorithm::ecdsa_p256:
    case KeyAlgorithm::rsa: return EVP_sha256();
  }
  return EVP_sha256();
}

// The algorithm of a key the lab CA can sign with; none for any other key.
std::optional<KeyAlgorithm> ca_key_algorithm(const EVP_PKEY* key) {
  switch (EVP_PKEY_get_base_id(key)) {
    case EVP_PKEY_ED25519: return KeyAlgorithm::ed25519;
    case EVP_PKEY_RSA: return KeyAlgorithm::rsa;
    case EVP_PKEY_EC: {
      char group[64] = {};
      std::size_t length = 0;
      if (EVP_PKEY_get_group_name(key, group, sizeof group, &length) != 1) return std::nullopt;
      const int nid = OBJ_txt2nid(group);
      if (nid == NID_X9_62_prime256v1) return KeyAlgorithm::ecdsa_p256;
      if (nid == NID_secp384r1) return KeyAlgorithm::ecdsa_p384;
      return std::nullopt;
    }
    default: return std::nullopt;
  }
}

PkeyPtr new_p256_key() {
  return PkeyPtr(EVP_EC_gen("P-256"));
}

std::shared_ptr<EVP_PKEY> share(PkeyPtr key) {
  return std::shared_ptr<EVP_PKEY>(key.release(), EVP_PKEY_free);
}

// --- files -----------------------------------------------------------------

SecurityError io_error(int error_number) {
  return SecurityError::io(std::error_code(error_number, std::generic_category()));
}

SecurityResult<std::string> read_text_file(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(io_error(errno));
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      const int read_errno = errno;
      ::close(fd);
      return std::unexpected(io_error(read_errno));
    }
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  if (!text::is_valid_utf8(text)) return std::unexpected(io_error(EILSEQ));
  return text;
}

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t written = ::write(fd, data.data(), data.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

// Writes `content` to "<path>.tmp", created afresh with `mode`, flushes it to
// disk and moves it over `path`, so `path` is either the old file or the
// whole new one. The temporary file is removed on failure.
SecurityResult<> write_file_replacing(const fs::path& path, std::string_view content, mode_t mode) {
  const fs::path temporary = fs::path(path.native() + ".tmp");
  // A leftover from an interrupted start may carry other permissions: start afresh.
  if (::unlink(temporary.c_str()) != 0 && errno != ENOENT) return std::unexpected(io_error(errno));
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) return std::unexpected(io_error(errno));
  const bool written = write_all(fd, content) && ::fsync(fd) == 0;
  const int write_errno = errno;
  const bool closed = ::close(fd) == 0;
  if (!written || !closed) {
    ::unlink(temporary.c_str());
    return std::unexpected(io_error(!written ? write_errno : errno));
  }
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    const int rename_errno = errno;
    ::unlink(temporary.c_str());
    return std::unexpected(io_error(rename_errno));
  }
  // Make the rename itself durable.
  if (const int dir =
          ::open(path.parent_path().empty() ? "." : path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return {};
}

std::string utc_stamp(const Clock& clock) {
  const auto now = std::chrono::floor<std::chrono::seconds>(CertTime(std::chrono::milliseconds(clock.wall_ms())));
  const auto day = std::chrono::floor<std::chrono::days>(now);
  const std::chrono::year_month_day date(day);
  const std::chrono::hh_mm_ss time(now - day);
  return fmt::format("{:04}{:02}{:02}T{:02}{:02}{:02}Z", static_cast<int>(date.year()),
                     static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()), time.hours().count(),
                     time.minutes().count(), time.seconds().count());
}

// Moves a lone CA file out of the way of a new CA, never over another file.
SecurityResult<> move_aside(const fs::path& path, const Clock& clock) {
  const std::string base = path.native() + ".orphaned-" + utc_stamp(clock);
  fs::path target = base;
  for (int n = 2;; ++n) {
    std::error_code ec;
    const bool taken = fs::exists(fs::symlink_status(target, ec));
    if (ec && ec != std::errc::no_such_file_or_directory) return std::unexpected(SecurityError::io(ec));
    if (!taken) break;
    target = base + "-" + std::to_string(n);
  }
  std::error_code ec;
  fs::rename(path, target, ec);
  if (ec) return std::unexpected(SecurityError::io(ec));
  kLog.warn("moved {} aside to {}: the lab CA needs both ca.crt and ca.key", path.native(), target.native());
  return {};
}

SecurityResult<bool> file_exists(const fs::path& path) {
  std::error_code ec;
  const bool exists = fs::exists(path, ec);
  if (ec) return std::unexpected(SecurityError::io(ec));
  return exists;
}

}  // namespace

// ---------------------------------------------------------------------------

SecurityResult<LabCa> create_lab_ca(std::string_view lab_name, const Clock& clock) {
  PkeyPtr key = new_p256_key();
  if (!key) return std::unexpected(generator_error("could not make the CA key"));

  const X509Ptr x(X509_new());
  const X509NamePtr name(X509_NAME_new());
  if (!x || !name) return std::unexpected(generator_error("out of memory"));
  const std::string common_name = std::string(lab_name) + " CA";
  if (!add_utf8_entry(name.get(), NID_commonName, common_name) ||
      !add_utf8_entry(name.get(), NID_organizationName, "PLOVEN Lab")) {
    return std::unexpected(generator_error("could not build the CA name"));
  }
  if (X509_set_version(x.get(), X509_VERSION_3) != 1 || X509_set_pubkey(x.get(), key.get()) != 1) {
    return std::unexpected(generator_error("could not build the CA certificate"));
  }
  const Bytes bits = public_key_bits(X509_get_X509_PUBKEY(x.get()));
  const Bytes key_id = key_hash_prefix(bits);
  const OctetStringPtr key_id_octets = octet_string(key_id);
  Owned<BASIC_CONSTRAINTS, BASIC_CONSTRAINTS_free> constraints(BASIC_CONSTRAINTS_new());
  if (bits.empty() || !key_id_octets || !constraints) return std::unexpected(generator_error("out of memory"));
  constraints->ca = 0xff;  // DER writes TRUE as 0xFF, and OpenSSL writes the int's low byte
  constraints->pathlen = ASN1_INTEGER_new();
  if (constraints->pathlen == nullptr || ASN1_INTEGER_set(constraints->pathlen, 0) != 1) {
    return std::unexpected(generator_error("out of memory"));
  }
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

  Bytes cert_der = to_der(x.get(), i2d_X509);
  Bytes pkcs8 = key_pkcs8_der(key.get());
  Bytes name_der = to_der(name.get(), i2d_X509_NAME);
  if (cert_der.empty() || pkcs8.empty() || name_der.empty()) {
    return std::unexpected(generator_error("could not encode the CA"));
  }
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
  // The key: the first PEM block, whatever its label, as PKCS#8 only.
  auto key_block = first_pem_block(key_text);
  if (!key_block) return std::unexpected(cert_error("PEM error: " + key_block.error()));
  const Bytes& key_der = key_block->der;  // moved into the record at the end
  const unsigned char* p = key_der.data();
  const P8Ptr p8(d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, static_cast<long>(key_der.size())));
  if (!p8 || p != key_der.data() + key_der.size()) return std::unexpected(cert_error("Could not parse key pair"));
  PkeyPtr key(EVP_PKCS82PKEY(p8.get()));
  const auto algorithm = key ? ca_key_algorithm(key.get()) : std::nullopt;
  if (!algorithm) return std::unexpected(cert_error("Could not parse key pair"));

  // The certificate: the first PEM block, whatever its label.
  const auto cert_block = first_pem_block(cert_text);
  if (!cert_block) return std::unexpected(cert_error("Could not parse certificate"));
  p = cert_block->der.data();
  const X509Ptr cert(d2i_X509(nullptr, &p, static_cast<long>(cert_block->der.size())));
  if (!cert || p != cert_block->der.data() + cert_block->der.size()) {
    return std::unexpected(cert_error("Could not parse certificate"));
  }
  const int first_usage = X509_get_ext_by_NID(cert.get(), NID_key_usage, -1);
  if (first_usage >= 0 && X509_get_ext_by_NID(cert.get(), NID_key_usage, first_usage) >= 0) {
    return std::unexpected(cert_error("Could not parse certificate"));
  }
  std::optional<std::uint32_t> key_usage;
  if (first_usage >= 0) key_usage = X509_get_key_usage(cert.get());

  // A key that does not belong to the certificate would sign certificates
  // that no PC can verify: refuse it here rather than fail later.
  const EVP_PKEY* cert_key = X509_get0_pubkey(cert.get());
  if (cert_key == nullptr || EVP_PKEY_eq(cert_key, key.get()) != 1) {
    return std::unexpected(cert_error(kKeyMismatch));
  }

  Bytes key_id;
  if (const ASN1_OCTET_STRING* ski = X509_get0_subject_key_id(cert.get()); ski != nullptr) {
    key_id.assign(ASN1_STRING_get0_data(ski), ASN1_STRING_get0_data(ski) + ASN1_STRING_length(ski));
  } else {
    key_id = key_hash_prefix(public_key_bits(X509_get_X509_PUBKEY(cert.get())));
  }
  Bytes name_der = to_der(X509_get_subject_name(cert.get()), i2d_X509_NAME);
  if (name_der.empty()) return std::unexpected(generator_error("could not read the CA name"));

  LAB_TRY(Bytes cert_der, cert_der_from_pem(cert_text));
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

namespace {

// The lab CA key is readable by its owner only, also when someone widened its
// permissions since it was written. A failure is logged, not fatal: the key
// itself is fine.
void keep_key_private(const fs::path& key_path) {
  struct stat info {};
  if (::stat(key_path.c_str(), &info) != 0 || (info.st_mode & (S_IRWXG | S_IRWXO)) == 0) return;
  if (::chmod(key_path.c_str(), info.st_mode & S_IRWXU) == 0) {
    kLog.warn("made {} readable by its owner only", key_path.native());
  } else {
    kLog.warn("could not make {} readable by its owner only: {}", key_path.native(), std::strerror(errno));
  }
}

}  // namespace

SecurityResult<LabCa> open_lab_ca(const std::optional<std::filesystem::path>& data_dir, std::string_view lab_name,
                                  const Clock& clock) {
  if (!data_dir) return create_lab_ca(lab_name, clock);
  const fs::path cert_path = *data_dir / kCaCertFileName;
  const fs::path key_path = *data_dir / kCaKeyFileName;

  LAB_TRY(const bool have_cert, file_exists(cert_path));
  LAB_TRY(const bool have_key, file_exists(key_path));
  if (have_cert && have_key) {
    LAB_TRY(const std::string cert_text, read_text_file(cert_path));
    LAB_TRY(std::string key_text, read_text_file(key_path));
    auto ca = load_lab_ca(cert_text, key_text);
    OPENSSL_cleanse(key_text.data(), key_text.size());
    if (ca) keep_key_private(key_path);
    return ca;
  }

  // A lone file may be all that is left of the lab's CA: keep it.
  if (have_cert) LAB_CHECK(move_aside(cert_path, clock));
  if (have_key) LAB_CHECK(move_aside(key_path, clock));

  LAB_TRY(LabCa ca, create_lab_ca(lab_name, clock));
  std::error_code ec;
  fs::create_directories(*data_dir, ec);
  if (ec) return std::unexpected(SecurityError::io(ec));
  // The key goes first: a new "ca.key" beside no "ca.crt" is recovered at the
  // next start, a "ca.crt" without its key is not.
  std::string key_pem = pem_encode(kPrivateKeyLabel, ca.issuer.key_pkcs8_der);
  const auto key_written = write_file_replacing(key_path, key_pem, S_IRUSR | S_IWUSR);
  OPENSSL_cleanse(key_pem.data(), key_pem.size());
  LAB_CHECK(key_written);
  LAB_CHECK(write_file_replacing(cert_path, ca.cert_pem, S_IRUSR | S_IWUSR | S_IRGRP | S_IROTH));
  kLog.info("made a new lab CA in {}", data_dir->native());
  return ca;
}

SecurityResult<HubServerCert> make_hub_server_cert(const LabCa& ca, const Clock& clock) {
  const PkeyPtr key = new_p256_key();
  if (!key) return std::unexpected(generator_error("could not make the hub key"));
  Bytes spki = to_der(key.get(), i2d_PUBKEY);
  Bytes pkcs8 = key_pkcs8_der(key.get());
  if (spki.empty() || pkcs8.empty()) return std::unexpected(generator_error("could not encode the hub key"));
  auto cert_pem = detail::sign_leaf_cert(ca,
                                         detail::LeafCertFields{
                                             .subject_public_key_info = std::move(spki),
                                             .common_name = std::string(hub_server_name),
                                             .dns_name = std::string(hub_server_name),
                                             .extended_key_usage_nid = NID_server_auth,
                                             .days = kHubServerDays,
                                         },
                                         clock);
  HubServerCert out;
  if (cert_pem) {
    out.cert_pem = std::move(*cert_pem);
    out.key_pem = pem_encode(kPrivateKeyLabel, pkcs8);
  }
  OPENSSL_cleanse(pkcs8.data(), pkcs8.size());
  if (!cert_pem) return std::unexpected(std::move(cert_pem).error());
  return out;
}

SecurityResult<Bytes> sign_with_lab_key(const LabCa& ca, std::span<const std::uint8_t> bytes) {
  const auto cannot_sign = [] {
    ERR_clear_error();
    return std::unexpected(SecurityError::pem("the lab CA key cannot sign"));
  };
  const Bytes& der = ca.issuer.key_pkcs8_der;
  const unsigned char* p = der.data();
  const P8Ptr p8(d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, static_cast<long>(der.size())));
  const PkeyPtr key(p8 ? EVP_PKCS82PKEY(p8.get()) : nullptr);
  if (!key || ca_key_algorithm(key.get()) != KeyAlgorithm::ecdsa_p256) return cannot_sign();

  const Owned<EVP_MD_CTX, EVP_MD_CTX_free> ctx(EVP_MD_CTX_new());
  std::size_t length = 0;
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1 ||
      EVP_DigestSign(ctx.get(), nullptr, &length, bytes.data(), bytes.size()) != 1) {
    return cannot_sign();
  }
  Bytes signature(length);
  if (EVP_DigestSign(ctx.get(), signature.data(), &length, bytes.data(), bytes.size()) != 1) return cannot_sign();
  signature.resize(length);
  return signature;
}

namespace detail {

namespace {

// Puts the subject's SubjectPublicKeyInfo into the certificate exactly as it
// came: the same algorithm identifier, parameters and key bits.
bool set_public_key_as_given(X509* x, std::span<const std::uint8_t> spki_der) {
  const unsigned char* p = spki_der.data();
  const Owned<X509_PUBKEY, X509_PUBKEY_free> given(d2i_X509_PUBKEY(nullptr, &p, static_cast<long>(spki_der.size())));
  if (!given || p != spki_der.data() + spki_der.size()) return false;
  const unsigned char* bits = nullptr;
  int length = 0;
  X509_ALGOR* given_algorithm = nullptr;
  if (X509_PUBKEY_get0_param(nullptr, &bits, &length, &given_algorithm, given.get()) != 1 || length <= 0) {
    return false;
  }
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
  return X509_PUBKEY_get0_param(nullptr, nullptr, nullptr, &target_algorithm, target) == 1 &&
         X509_ALGOR_copy(target_algorithm, given_algorithm) == 1;
}

}  // namespace

SecurityResult<std::string> sign_leaf_cert(const LabCa& ca, const LeafCertFields& fields, const Clock& clock) {
  const X509Ptr x(X509_new());
  const X509NamePtr subject(X509_NAME_new());
  if (!x || !subject) return std::unexpected(generator_error("out of memory"));
  if (X509_set_version(x.get(), X509_VERSION_3) != 1 ||
      !set_public_key_as_given(x.get(), fields.subject_public_key_info)) {
    return std::unexpected(generator_error("could not read the subject's public key"));
  }
  const Bytes bits = public_key_bits(X509_get_X509_PUBKEY(x.get()));

  const unsigned char* p = ca.issuer.subject_name_der.data();
  const X509NamePtr issuer(d2i_X509_NAME(nullptr, &p, static_cast<long>(ca.issuer.subject_name_der.size())));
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
  authority->keyid = octet_string(ca.issuer.key_id).release();
  if (authority->keyid == nullptr || !append_extension(x.get(), NID_authority_key_identifier, authority.get(), false)) {
    return std::unexpected(generator_error("could not add the authority key identifier"));
  }
  if (fields.dns_name) {
    const Owned<GENERAL_NAMES, GENERAL_NAMES_free> names(GENERAL_NAMES_new());
    GENERAL_NAME* name = GENERAL_NAME_new();
    ASN1_IA5STRING* dns = ASN1_IA5STRING_new();
    const bool built = names && name != nullptr && dns != nullptr &&
                       ASN1_STRING_set(dns, fields.dns_name->data(), static_cast<int>(fields.dns_name->size())) == 1;
    if (!built) {
      GENERAL_NAME_free(name);
      ASN1_IA5STRING_free(dns);
      return std::unexpected(generator_error("out of memory"));
    }
    GENERAL_NAME_set0_value(name, GEN_DNS, dns);
    if (sk_GENERAL_NAME_push(names.get(), name) <= 0) {
      GENERAL_NAME_free(name);
      return std::unexpected(generator_error("out of memory"));
    }
    if (!append_extension(x.get(), NID_subject_alt_name, names.get(), false)) {
      return std::unexpected(generator_error("could not add the subject alternative name"));
    }
  }
  const Owned<EXTENDED_KEY_USAGE, EXTENDED_KEY_USAGE_free> usages(sk_ASN1_OBJECT_new_null());
  if (!append_key_usage(x.get(), {kDigitalSignatureBit}) || !usages ||
      sk_ASN1_OBJECT_push(usages.get(), OBJ_nid2obj(fields.extended_key_usage_nid)) <= 0 ||
      !append_extension(x.get(), NID_ext_key_usage, usages.get(), false)) {
    return std::unexpected(generator_error("could not add the key usages"));
  }

  if (X509_sign(x.get(), ca.issuer.key.get(), signing_digest(ca.issuer.algorithm)) <= 0) {
    return std::unexpected(generator_error("could not sign the certificate"));
  }
  const Bytes der = to_der(x.get(), i2d_X509);
  if (der.empty()) return std::unexpected(generator_error("could not encode the certificate"));
  return pem_encode(kCertificateLabel, der);
}

}  // namespace detail

}  // namespace lab::security
