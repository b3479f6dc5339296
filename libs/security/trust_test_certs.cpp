/*
 * Makes the keys, certificates and TLS contexts that the security tests use as peers, including
 * deliberately unsuitable ones. An identity is a fresh P-256 key with a certificate over it,
 * either self-signed or signed by another identity, and it can be exported as DER or PEM. The
 * context builders turn identities into servers and clients with a chosen version limit, chain or
 * group list. Most OpenSSL calls go through one check that throws on failure, so a broken fixture
 * stops the test instead of passing for a refusal.
 */
#include "security/trust_test_certs.hpp"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <stdexcept>

namespace lab::security::trust_testing {
namespace {

// Throws with the oldest entry of OpenSSL's error queue, which is usually the root cause, and
// removes that entry. It has to run directly after the failing call, before other OpenSSL calls
// add to the queue or clear it.
void require(bool ok, const char* what) {
  if (!ok) {
    char buffer[256] = "";
    ERR_error_string_n(ERR_get_error(), buffer, sizeof buffer);
    throw std::runtime_error(std::string("test certificate: ") + what + ": " + buffer);
  }
}

std::shared_ptr<EVP_PKEY> new_p256_key() {
  EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
  require(key != nullptr, "make key");
  return {key, EVP_PKEY_free};
}

// Builds an extension from OpenSSL's config-style text, such as "critical,CA:TRUE". The context
// names issuer and subject for extension kinds that derive their value from them, and no config
// database is attached. X509_add_ext stores a copy, so the local extension is freed here.
void add_extension(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  require(ext != nullptr, "make extension");
  require(X509_add_ext(cert, ext, -1) == 1, "add extension");
  X509_EXTENSION_free(ext);
}

// Takes ownership of `bio` and frees it. The data pointer refers to memory inside the BIO and is
// not null-terminated, so the text is copied by length before the free.
std::string bio_text(BIO* bio) {
  char* data = nullptr;
  const long length = BIO_get_mem_data(bio, &data);
  std::string out(data, static_cast<std::size_t>(length));
  BIO_free(bio);
  return out;
}

}  // namespace

// Without an issuer the certificate names and signs itself. With one, the issuer's subject is
// copied and its key signs, while the public key in the certificate is always the new one.
TestIdentity TestIdentity::make(const CertFields& fields, const TestIdentity* issuer) {
  TestIdentity id;
  id.key_ = new_p256_key();
  X509* raw = X509_new();
  require(raw != nullptr, "new certificate");
  // Ownership passes to the shared_ptr at once, so a later require that throws still frees the
  // certificate. `raw` is only borrowed from here on.
  id.cert_ = std::shared_ptr<X509>(raw, X509_free);

  require(X509_set_version(raw, X509_VERSION_3) == 1, "version");
  unsigned char serial[16];
  require(RAND_bytes(serial, sizeof serial) == 1, "serial");
  // Clears the top bit so that DER needs no leading zero byte: a first byte of 0xff becomes 0x7f,
  // and the serial stays within 16 bytes instead of growing to 17.
  serial[0] &= 0x7f;
  BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
  require(BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(raw)) != nullptr, "serial");
  BN_free(bn);

  X509_NAME* name = X509_get_subject_name(raw);
  require(
      X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                                 reinterpret_cast<const unsigned char*>(fields.common_name.c_str()), -1, -1, 0) == 1,
      "subject");
  X509* issuer_cert = issuer != nullptr ? issuer->cert() : raw;
  EVP_PKEY* signer = issuer != nullptr ? issuer->key() : id.key_.get();
  // The subject must be filled in before this step. For a self-signed certificate issuer_cert is
  // `raw` itself, and an earlier copy would leave the issuer name empty.
  require(X509_set_issuer_name(raw, X509_get_subject_name(issuer_cert)) == 1, "issuer");
  // The offset is in seconds from now, 86400 to a day, so valid_from_days = -30 gives -2592000.
  // Negative values put the date in the past, which is how expired certificates are made.
  require(X509_gmtime_adj(X509_getm_notBefore(raw), fields.valid_from_days * 86400L) != nullptr, "not before");
  require(X509_gmtime_adj(X509_getm_notAfter(raw), fields.valid_to_days * 86400L) != nullptr, "not after");
  require(X509_set_pubkey(raw, id.key_.get()) == 1, "public key");

  // The usages have to fit the role, because OpenSSL checks them when it verifies a peer: a CA
  // must be allowed to sign certificates, a server needs serverAuth and a client clientAuth.
  switch (fields.role) {
    case CertRole::ca:
      add_extension(raw, issuer_cert, NID_basic_constraints, "critical,CA:TRUE");
      add_extension(raw, issuer_cert, NID_key_usage, "critical,keyCertSign,cRLSign");
      break;
    case CertRole::server:
      add_extension(raw, issuer_cert, NID_basic_constraints, "critical,CA:FALSE");
      add_extension(raw, issuer_cert, NID_key_usage, "critical,digitalSignature");
      add_extension(raw, issuer_cert, NID_ext_key_usage, "serverAuth");
      break;
    case CertRole::client:
      add_extension(raw, issuer_cert, NID_basic_constraints, "critical,CA:FALSE");
      add_extension(raw, issuer_cert, NID_key_usage, "critical,digitalSignature");
      add_extension(raw, issuer_cert, NID_ext_key_usage, "clientAuth");
      break;
  }
  if (!fields.dns_names.empty()) {
    std::string san;
    // Joins the names into one value, so {"a", "b"} gives "DNS:a,DNS:b". With no names the
    // extension is left out, which yields a certificate that has only a common name.
    for (const auto& dns : fields.dns_names) san += (san.empty() ? "DNS:" : ",DNS:") + dns;
    add_extension(raw, issuer_cert, NID_subject_alt_name, san);
  }
  // Signing comes last because the signature covers every field and extension set above. X509_sign
  // returns the signature's size, so success is any value above zero, not exactly 1.
  require(X509_sign(raw, signer, EVP_sha256()) > 0, "sign");
  return id;
}

std::vector<std::uint8_t> TestIdentity::cert_der() const {
  const int length = i2d_X509(cert_.get(), nullptr);
  std::vector<std::uint8_t> der(static_cast<std::size_t>(length));
  // The first call only measured the length. The second writes and moves its pointer past the
  // output, so it gets a separate `p` instead of the vector's own pointer.
  unsigned char* p = der.data();
  i2d_X509(cert_.get(), &p);
  return der;
}

std::string TestIdentity::cert_pem() const {
  BIO* bio = BIO_new(BIO_s_mem());
  require(PEM_write_bio_X509(bio, cert_.get()) == 1, "write certificate");
  return bio_text(bio);
}

std::vector<std::uint8_t> TestIdentity::key_der() const {
  const int length = i2d_PrivateKey(key_.get(), nullptr);
  std::vector<std::uint8_t> der(static_cast<std::size_t>(length));
  unsigned char* p = der.data();
  i2d_PrivateKey(key_.get(), &p);
  return der;
}

std::string TestIdentity::key_pem() const {
  BIO* bio = BIO_new(BIO_s_mem());
  require(PEM_write_bio_PrivateKey(bio, key_.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1, "write key");
  return bio_text(bio);
}

// Writes the same key as key_pem but in the traditional SEC1 form instead of PKCS#8, so tests can
// check that both are read.
std::string TestIdentity::sec1_key_pem() const {
  BIO* bio = BIO_new(BIO_s_mem());
  require(PEM_write_bio_PrivateKey_traditional(bio, key_.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1,
          "write key");
  return bio_text(bio);
}

// Signs the request with the identity's own key, which proves possession of it. The common name
// comes from `cn`, not from the identity's certificate.
std::string csr_pem(const TestIdentity& id, const std::string& cn) {
  X509_REQ* req = X509_REQ_new();
  require(req != nullptr, "new request");
  X509_NAME* name = X509_REQ_get_subject_name(req);
  require(X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(cn.c_str()), -1,
                                     -1, 0) == 1 &&
              X509_REQ_set_pubkey(req, id.key()) == 1 && X509_REQ_sign(req, id.key(), EVP_sha256()) > 0,
          "request");
  BIO* bio = BIO_new(BIO_s_mem());
  require(PEM_write_bio_X509_REQ(bio, req) == 1, "write request");
  X509_REQ_free(req);
  return bio_text(bio);
}

// Joins the owner's public point to the private scalar of a new, unrelated key. The result matches
// the owner's certificate when public parts are compared, yet its signatures do not verify against
// that certificate.
std::vector<std::uint8_t> impostor_key_der(const TestIdentity& owner) {
  auto other = new_p256_key();
  // An uncompressed P-256 point takes 65 bytes: one format byte and two coordinates of 32 bytes
  // each.
  unsigned char point[65];
  std::size_t point_length = 0;
  require(
      EVP_PKEY_get_octet_string_param(owner.key(), OSSL_PKEY_PARAM_PUB_KEY, point, sizeof point, &point_length) == 1,
      "public point");
  BIGNUM* secret = nullptr;
  require(EVP_PKEY_get_bn_param(other.get(), OSSL_PKEY_PARAM_PRIV_KEY, &secret) == 1, "private scalar");

  OSSL_PARAM_BLD* build = OSSL_PARAM_BLD_new();
  // The builder keeps pointers to the point and the scalar and copies them only in
  // OSSL_PARAM_BLD_to_param, so both must stay alive until then.
  require(OSSL_PARAM_BLD_push_utf8_string(build, OSSL_PKEY_PARAM_GROUP_NAME, "prime256v1", 0) == 1 &&
              OSSL_PARAM_BLD_push_octet_string(build, OSSL_PKEY_PARAM_PUB_KEY, point, point_length) == 1 &&
              OSSL_PARAM_BLD_push_BN(build, OSSL_PKEY_PARAM_PRIV_KEY, secret) == 1,
          "key parameters");
  OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(build);
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr);
  EVP_PKEY* mixed = nullptr;
  require(EVP_PKEY_fromdata_init(ctx) == 1 && EVP_PKEY_fromdata(ctx, &mixed, EVP_PKEY_KEYPAIR, params) == 1,
          "mixed key");
  EVP_PKEY_CTX_free(ctx);
  OSSL_PARAM_free(params);
  OSSL_PARAM_BLD_free(build);
  BN_clear_free(secret);

  // The encoding holds the public point as well as the scalar, so the mismatch survives when
  // test_server_context reads the key back.
  const int length = i2d_PrivateKey(mixed, nullptr);
  std::vector<std::uint8_t> der(static_cast<std::size_t>(length));
  unsigned char* p = der.data();
  i2d_PrivateKey(mixed, &p);
  EVP_PKEY_free(mixed);
  return der;
}

TlsContext test_server_context(const TestIdentity& leaf, const std::vector<const TestIdentity*>& chain, int max_version,
                               const std::vector<std::uint8_t>* key_der) {
  SSL_CTX* raw = SSL_CTX_new(TLS_server_method());
  require(raw != nullptr, "server context");
  // Owns the SSL_CTX from here, so a require that throws below still frees it.
  TlsContext ctx(raw);
  require(SSL_CTX_set_max_proto_version(raw, max_version) == 1, "version");
  // The certificate goes in before the key, so that SSL_CTX_use_PrivateKey compares the key's
  // public part with it. The mixed key from impostor_key_der passes that comparison.
  require(SSL_CTX_use_certificate(raw, leaf.cert()) == 1, "certificate");
  if (key_der != nullptr) {
    const unsigned char* p = key_der->data();
    EVP_PKEY* key = d2i_AutoPrivateKey(nullptr, &p, static_cast<long>(key_der->size()));
    require(key != nullptr && SSL_CTX_use_PrivateKey(raw, key) == 1, "key");
    // The context holds its own reference to the key after SSL_CTX_use_PrivateKey, so this one is
    // released.
    EVP_PKEY_free(key);
  } else {
    require(SSL_CTX_use_PrivateKey(raw, leaf.key()) == 1, "key");
  }
  // The add1 form takes a new reference to each certificate, so the identities in `chain` keep
  // theirs and need not outlive the context.
  for (const TestIdentity* extra : chain) require(SSL_CTX_add1_chain_cert(raw, extra->cert()) == 1, "chain");
  return ctx;
}

TlsContext tls12_client_context() {
  SSL_CTX* raw = SSL_CTX_new(TLS_client_method());
  require(raw != nullptr, "client context");
  TlsContext ctx(raw);
  require(SSL_CTX_set_max_proto_version(raw, TLS1_2_VERSION) == 1, "version");
  // The client accepts any server certificate, so a failed handshake comes from the version limit
  // and not from trust.
  SSL_CTX_set_verify(raw, SSL_VERIFY_NONE, nullptr);
  return ctx;
}

TlsContext client_context_with_groups(const char* groups) {
  SSL_CTX* raw = SSL_CTX_new(TLS_client_method());
  require(raw != nullptr, "client context");
  TlsContext ctx(raw);
  // `groups` is a colon-separated list in order of preference, such as "ffdhe8192:P-256". A name
  // that OpenSSL does not know makes this throw instead of being skipped.
  require(SSL_CTX_set1_groups_list(raw, groups) == 1, "groups");
  SSL_CTX_set_verify(raw, SSL_VERIFY_NONE, nullptr);
  return ctx;
}

}  // namespace lab::security::trust_testing
