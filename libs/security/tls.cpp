#include "security/tls.hpp"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <utility>

#include "security/fingerprint.hpp"
#include "security/internal/openssl.hpp"
#include "security/lab_ca.hpp"
#include "security/pem.hpp"

namespace lab::security {
namespace {

// The hub issues no session tickets: lab clients never resume, and a fresh
// handshake checks every client certificate afresh.
constexpr unsigned char kSessionIdContext[] = "ploven-lab";

using openssl::PkeyPtr;
using openssl::X509Ptr;

SecurityError tls_failure() {
  return SecurityError::tls(openssl::take_errors());
}

X509Ptr parse_cert(std::span<const std::uint8_t> der) {
  return openssl::from_der<X509_free>(d2i_X509, der, openssl::Trailing::allowed);
}

std::vector<std::uint8_t> der_of(const X509* cert) {
  // A certificate read from the wire keeps its received encoding, so these
  // are the bytes the peer sent.
  return openssl::to_der(cert, i2d_X509);
}

// The key exchange groups of every lab context. The others OpenSSL knows
// cost far more: one ffdhe8192 handshake takes the server about 170 ms of
// CPU against well under 1 ms, so a few replayed client hellos could hold a
// hub's cores.
constexpr char kGroups[] = "X25519:P-256";

// A context that speaks TLS 1.3 only, with the lab's key exchange groups.
SecurityResult<TlsContext> new_lab_context(const SSL_METHOD* method) {
  ERR_clear_error();
  SSL_CTX* raw = SSL_CTX_new_ex(nullptr, nullptr, method);
  if (raw == nullptr) return std::unexpected(tls_failure());
  TlsContext ctx(raw);
  if (SSL_CTX_set_min_proto_version(raw, TLS1_3_VERSION) != 1 ||
      SSL_CTX_set_max_proto_version(raw, TLS1_3_VERSION) != 1 || SSL_CTX_set1_groups_list(raw, kGroups) != 1) {
    return std::unexpected(tls_failure());
  }
  return ctx;
}

// Verify against the lab CA alone, requiring kHubServerName as a DNS name of
// the server's certificate (never its common name) unless a connection names
// another.
SecurityResult<> pin_lab_ca(SSL_CTX* ctx, const LabRoots& roots) {
  SSL_CTX_set1_cert_store(ctx, roots.get());
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  X509_VERIFY_PARAM* param = SSL_CTX_get0_param(ctx);
  X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NEVER_CHECK_SUBJECT);
  if (X509_VERIFY_PARAM_set1_host(param, kHubServerName.data(), kHubServerName.size()) != 1)
    return std::unexpected(tls_failure());
  return {};
}

SecurityResult<PkeyPtr> read_private_key(const KeyDer& key) {
  const unsigned char* p = key.der.data();
  const long length = static_cast<long>(key.der.size());
  EVP_PKEY* pkey = nullptr;
  switch (key.kind) {
    case KeyKind::pkcs8: pkey = d2i_AutoPrivateKey(nullptr, &p, length); break;
    case KeyKind::pkcs1: pkey = d2i_PrivateKey(EVP_PKEY_RSA, nullptr, &p, length); break;
    case KeyKind::sec1: pkey = d2i_PrivateKey(EVP_PKEY_EC, nullptr, &p, length); break;
  }
  if (pkey == nullptr) return std::unexpected(SecurityError::pem("private key: " + openssl::take_errors()));
  return PkeyPtr(pkey);
}

SecurityResult<> use_identity(SSL_CTX* ctx, X509* cert, EVP_PKEY* key) {
  if (SSL_CTX_use_certificate(ctx, cert) != 1 || SSL_CTX_use_PrivateKey(ctx, key) != 1 ||
      SSL_CTX_check_private_key(ctx) != 1) {
    return std::unexpected(tls_failure());
  }
  return {};
}

// The ProbedChain of a probe context lives in the context's extra data, so it
// lasts as long as the context.
void free_probed_chain(void*, void* ptr, CRYPTO_EX_DATA*, int, long, void*) {
  delete static_cast<std::shared_ptr<ProbedChain>*>(ptr);
}

int probed_chain_index() {
  static const int index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, free_probed_chain);
  return index;
}

// The ProbeVerifier's check of the server certificate. It takes the place of
// chain verification on a probe context: it records what the server sent,
// under "probe lock", and accepts it without judging the chain, the name or
// the dates. OpenSSL still checks the handshake signature against the key of
// the presented certificate.
int probe_verify_server_cert(X509_STORE_CTX* store_ctx, void* arg) {
  auto* probed = static_cast<ProbedChain*>(arg);
  ProbedChain::Chain chain;
  X509* leaf = X509_STORE_CTX_get0_cert(store_ctx);
  if (leaf != nullptr) chain.push_back(der_of(leaf));
  // The untrusted list is the chain as received, the server's own
  // certificate first.
  STACK_OF(X509)* sent = X509_STORE_CTX_get0_untrusted(store_ctx);
  for (int i = 0; i < sk_X509_num(sent); ++i) {
    X509* cert = sk_X509_value(sent, i);
    if (i == 0 && cert == leaf) continue;
    chain.push_back(der_of(cert));
  }
  probed->replace(std::move(chain));
  return 1;
}

}  // namespace

TlsContext::TlsContext(const TlsContext& other) noexcept : ctx_(other.new_reference()) {}

TlsContext& TlsContext::operator=(const TlsContext& other) noexcept {
  if (this != &other) {
    SSL_CTX* next = other.new_reference();
    SSL_CTX_free(ctx_);
    ctx_ = next;
  }
  return *this;
}

TlsContext& TlsContext::operator=(TlsContext&& other) noexcept {
  if (this != &other) {
    SSL_CTX_free(ctx_);
    ctx_ = std::exchange(other.ctx_, nullptr);
  }
  return *this;
}

TlsContext::~TlsContext() {
  SSL_CTX_free(ctx_);
}

SSL_CTX* TlsContext::new_reference() const noexcept {
  if (ctx_ != nullptr) SSL_CTX_up_ref(ctx_);
  return ctx_;
}

LabRoots::LabRoots(const LabRoots& other) noexcept : store_(other.store_) {
  if (store_ != nullptr) X509_STORE_up_ref(store_);
}

LabRoots& LabRoots::operator=(const LabRoots& other) noexcept {
  if (this != &other) {
    if (other.store_ != nullptr) X509_STORE_up_ref(other.store_);
    X509_STORE_free(store_);
    store_ = other.store_;
  }
  return *this;
}

LabRoots& LabRoots::operator=(LabRoots&& other) noexcept {
  if (this != &other) {
    X509_STORE_free(store_);
    store_ = std::exchange(other.store_, nullptr);
  }
  return *this;
}

LabRoots::~LabRoots() {
  X509_STORE_free(store_);
}

SecurityResult<LabRoots> lab_roots(std::span<const std::uint8_t> ca_der) {
  ERR_clear_error();
  X509Ptr ca = parse_cert(ca_der);
  if (!ca) return std::unexpected(tls_failure());
  X509_STORE* store = X509_STORE_new();
  if (store == nullptr) return std::unexpected(tls_failure());
  LabRoots roots(store);
  if (X509_STORE_add_cert(store, ca.get()) != 1) return std::unexpected(tls_failure());
  return roots;
}

SecurityResult<TlsContext> hub_server_tls_config(std::span<const std::uint8_t> cert_der,
                                                 std::span<const std::uint8_t> key_der,
                                                 std::span<const std::uint8_t> ca_der) {
  LAB_TRY(TlsContext ctx, new_lab_context(TLS_server_method()));
  X509Ptr cert = parse_cert(cert_der);
  if (!cert) return std::unexpected(tls_failure());
  const auto key = openssl::from_der<EVP_PKEY_free>(d2i_AutoPrivateKey, key_der, openssl::Trailing::allowed);
  if (!key) return std::unexpected(tls_failure());
  LAB_CHECK(use_identity(ctx.get(), cert.get(), key.get()));

  X509Ptr ca = parse_cert(ca_der);
  if (!ca) return std::unexpected(tls_failure());
  // Agents and the console's probe take the last certificate sent as the lab CA.
  if (SSL_CTX_add1_chain_cert(ctx.get(), ca.get()) != 1) return std::unexpected(tls_failure());

  LAB_TRY(LabRoots roots, lab_roots(ca_der));
  SSL_CTX_set1_cert_store(ctx.get(), roots.get());
  // Ask for a client certificate, but let a client without one in: "/pair"
  // shares the listener and "/agent" checks for the certificate itself.
  SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_PEER, nullptr);
  if (SSL_CTX_set_session_id_context(ctx.get(), kSessionIdContext, sizeof kSessionIdContext - 1) != 1 ||
      SSL_CTX_set_num_tickets(ctx.get(), 0) != 1) {
    return std::unexpected(tls_failure());
  }
  return ctx;
}

std::optional<PeerCertificate> verified_peer_certificate(const SSL* ssl) {
  X509* cert = SSL_get0_peer_certificate(ssl);
  if (cert == nullptr || SSL_get_verify_result(ssl) != X509_V_OK) return std::nullopt;
  PeerCertificate peer;
  peer.der = der_of(cert);
  peer.fingerprint = fingerprint(peer.der);
  return peer;
}

SecurityResult<LabRoots> lab_roots_from_pem(std::string_view ca_pem) {
  LAB_TRY(Bytes ca_der, cert_der_from_pem(ca_pem));
  return lab_roots(ca_der);
}

SecurityResult<TlsContext> client_tls_config(std::string_view ca_pem) {
  LAB_TRY(LabRoots roots, lab_roots_from_pem(ca_pem));
  return client_tls_config(roots);
}

SecurityResult<TlsContext> client_tls_config(const LabRoots& roots) {
  LAB_TRY(TlsContext ctx, new_lab_context(TLS_client_method()));
  LAB_CHECK(pin_lab_ca(ctx.get(), roots));
  return ctx;
}

SecurityResult<AgentCredentialObjects> read_agent_credentials(std::string_view ca_pem, std::string_view cert_pem,
                                                              std::string_view key_pem) {
  LAB_TRY(LabRoots roots, lab_roots_from_pem(ca_pem));
  LAB_TRY(Bytes cert_der, cert_der_from_pem(cert_pem));
  ERR_clear_error();
  X509Ptr cert = parse_cert(cert_der);
  if (!cert) return std::unexpected(tls_failure());
  LAB_TRY(KeyDer key_der, key_der_from_pem(key_pem));
  LAB_TRY(PkeyPtr key, read_private_key(key_der));
  // A key that is not the certificate's could never sign a handshake.
  if (X509_check_private_key(cert.get(), key.get()) != 1) return std::unexpected(tls_failure());
  return AgentCredentialObjects{
      .roots = std::move(roots),
      .cert = std::shared_ptr<X509>(cert.release(), X509_free),
      .key = std::shared_ptr<EVP_PKEY>(key.release(), EVP_PKEY_free),
  };
}

bool credentials_belong_together(std::string_view ca_pem, std::string_view cert_pem, std::string_view key_pem) {
  const auto judge = [&] {
    auto ca_der = cert_der_from_pem(ca_pem);
    auto cert_der = cert_der_from_pem(cert_pem);
    auto key_der = key_der_from_pem(key_pem);
    if (!ca_der || !cert_der || !key_der) return false;
    const X509Ptr ca = parse_cert(*ca_der);
    const X509Ptr cert = parse_cert(*cert_der);
    auto key = read_private_key(*key_der);
    if (!ca || !cert || !key || X509_check_private_key(cert.get(), key->get()) != 1) return false;
    EVP_PKEY* ca_key = X509_get0_pubkey(ca.get());
    return ca_key != nullptr && X509_verify(cert.get(), ca_key) == 1;
  };
  const bool together = judge();
  ERR_clear_error();
  return together;
}

SecurityResult<TlsContext> agent_client_tls_config(std::string_view ca_pem, std::string_view cert_pem,
                                                   std::string_view key_pem) {
  LAB_TRY(AgentCredentialObjects credentials, read_agent_credentials(ca_pem, cert_pem, key_pem));
  return agent_client_tls_config(credentials);
}

SecurityResult<TlsContext> agent_client_tls_config(const AgentCredentialObjects& credentials) {
  LAB_TRY(TlsContext ctx, client_tls_config(credentials.roots));
  LAB_CHECK(use_identity(ctx.get(), credentials.cert.get(), credentials.key.get()));
  return ctx;
}

SecurityResult<TlsContext> pairing_tls_config() {
  LAB_TRY(TlsContext ctx, new_lab_context(TLS_client_method()));
  // OpenSSL checks the server's handshake signature against the presented
  // certificate's key whatever the verify mode.
  SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_NONE, nullptr);
  return ctx;
}

SecurityResult<> set_server_name(SSL* ssl, std::string_view name) {
  ERR_clear_error();
  const std::string host(name);
  SSL_set_hostflags(ssl, X509_CHECK_FLAG_NEVER_CHECK_SUBJECT);
  if (SSL_set_tlsext_host_name(ssl, host.c_str()) != 1 || SSL_set1_host(ssl, host.c_str()) != 1) {
    return std::unexpected(tls_failure());
  }
  return {};
}

ProbedChain::Chain ProbedChain::certificates() {
  auto chain = chain_.lock();
  return *chain;
}

void ProbedChain::replace(Chain next) {
  auto chain = chain_.lock();
  *chain = std::move(next);
}

SecurityResult<ProbeTlsConfig> probe_tls_config() {
  LAB_TRY(TlsContext ctx, new_lab_context(TLS_client_method()));
  auto seen = std::make_shared<ProbedChain>();
  const int index = probed_chain_index();
  if (index < 0) return std::unexpected(tls_failure());
  auto* holder = new std::shared_ptr<ProbedChain>(seen);
  if (SSL_CTX_set_ex_data(ctx.get(), index, holder) != 1) {
    delete holder;
    return std::unexpected(tls_failure());
  }
  SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_PEER, nullptr);
  SSL_CTX_set_cert_verify_callback(ctx.get(), probe_verify_server_cert, seen.get());
  return ProbeTlsConfig{.context = std::move(ctx), .seen = std::move(seen)};
}

}  // namespace lab::security
