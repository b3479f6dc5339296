#pragma once

#include <openssl/types.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/named_lock.hpp"
#include "security/security_error.hpp"

// The TLS configurations of every connection between the lab's programs.
// All of them allow TLS 1.3 only, offer only the X25519 and P-256 key
// exchange groups, offer no ALPN and check no revocation; the
// ones that check certificates trust the lab CA alone (never the system's
// roots) and never fall back to a certificate's common name.
//
// A TlsContext is an OpenSSL SSL_CTX. Transports wrap it for Asio with
// boost::asio::ssl::context(ctx.new_reference()); the library itself knows
// nothing of Asio. Contexts are immutable once built and may be shared
// between threads.
namespace lab::security {

// A shared, reference-counted SSL_CTX (copies share one context).
class TlsContext {
 public:
  // Takes over one reference of `owned` (must not be null).
  explicit TlsContext(SSL_CTX* owned) noexcept : ctx_(owned) {}
  TlsContext(const TlsContext& other) noexcept;
  TlsContext& operator=(const TlsContext& other) noexcept;
  TlsContext(TlsContext&& other) noexcept : ctx_(std::exchange(other.ctx_, nullptr)) {}
  TlsContext& operator=(TlsContext&& other) noexcept;
  ~TlsContext();

  SSL_CTX* get() const noexcept { return ctx_; }
  // A new reference for a holder that frees it itself, such as
  // boost::asio::ssl::context's adopting constructor.
  SSL_CTX* new_reference() const noexcept;

 private:
  SSL_CTX* ctx_;
};

// A shared trust store holding exactly one trust anchor, the lab CA.
class LabRoots {
 public:
  LabRoots(const LabRoots& other) noexcept;
  LabRoots& operator=(const LabRoots& other) noexcept;
  LabRoots(LabRoots&& other) noexcept : store_(std::exchange(other.store_, nullptr)) {}
  LabRoots& operator=(LabRoots&& other) noexcept;
  ~LabRoots();

  X509_STORE* get() const noexcept { return store_; }

 private:
  friend SecurityResult<LabRoots> lab_roots(std::span<const std::uint8_t> ca_der);
  explicit LabRoots(X509_STORE* owned) noexcept : store_(owned) {}
  X509_STORE* store_;
};

// The trust store of a lab from its CA certificate's DER bytes. Fails with
// Tls when the bytes are not one certificate.
[[nodiscard]] SecurityResult<LabRoots> lab_roots(std::span<const std::uint8_t> ca_der);

// The hub's server configuration for its agent listener (and a TLS console
// listener): presents `cert_der` with `key_der` (PKCS#8) and sends the chain
// [hub certificate, lab CA]. Client certificates are asked for and, when
// presented, must chain to the lab CA and be within their validity, else the
// handshake fails; a client that presents none still completes the handshake
// ("/pair" shares the listener). Routes that need a PC's certificate ask
// verified_peer_certificate. Fails with Tls.
[[nodiscard]] SecurityResult<TlsContext> hub_server_tls_config(std::span<const std::uint8_t> cert_der,
                                                               std::span<const std::uint8_t> key_der,
                                                               std::span<const std::uint8_t> ca_der);

// The certificate a client presented and the server verified, with its lab
// fingerprint.
struct PeerCertificate {
  std::vector<std::uint8_t> der;
  std::string fingerprint;
};

// After a finished server handshake: the client's verified certificate, or
// none when the client presented none. Call on the connection's strand.
[[nodiscard]] std::optional<PeerCertificate> verified_peer_certificate(const SSL* ssl);

// The trust store of a lab from its CA certificate's PEM text (the first
// "CERTIFICATE" block). Fails as cert_der_from_pem fails, or with Tls.
[[nodiscard]] SecurityResult<LabRoots> lab_roots_from_pem(std::string_view ca_pem);

// The pinned client configuration for a lab: the server's chain must lead to
// the lab CA given as PEM text, every certificate must be within its
// validity, and the server certificate must carry the server name as a DNS
// name ("ploven-lab-hub" unless set_server_name names another). No client
// certificate. Fails as lab_roots_from_pem fails, or with Tls.
[[nodiscard]] SecurityResult<TlsContext> client_tls_config(std::string_view ca_pem);
// The same for a lab CA already read.
[[nodiscard]] SecurityResult<TlsContext> client_tls_config(const LabRoots& roots);

// The agent's stored credentials, read and checked: the lab CA as a trust
// store, and the PC's certificate with the private key that belongs to it.
// Shared and read-only once read.
struct AgentCredentialObjects {
  LabRoots roots;
  std::shared_ptr<X509> cert;
  std::shared_ptr<EVP_PKEY> key;
};

// Reads the agent's three stored texts: the lab CA as lab_roots_from_pem
// does, the first certificate of `cert_pem` and the first private key of
// `key_pem` (PKCS#8, PKCS#1 or SEC1; blocks of other kinds before it are
// skipped). A missing or unreadable key fails with Pem "private key: …"; a
// certificate that does not parse, or a key that is not the certificate's,
// with Tls.
[[nodiscard]] SecurityResult<AgentCredentialObjects> read_agent_credentials(std::string_view ca_pem,
                                                                            std::string_view cert_pem,
                                                                            std::string_view key_pem);

// Whether the agent's three stored texts belong together: the first private
// key of `key_pem` (read as read_agent_credentials reads it) is the key of
// the first certificate of `cert_pem`, and that certificate is signed by the
// key of the first certificate of `ca_pem`. Texts that do not read do not
// belong together. Leaves OpenSSL's error queue empty; any thread.
[[nodiscard]] bool credentials_belong_together(std::string_view ca_pem, std::string_view cert_pem,
                                               std::string_view key_pem);

// The agent's configuration for its hub link: client_tls_config's checks
// against its stored lab CA, presenting its certificate with its key. Fails
// as read_agent_credentials fails, or with Tls when TLS refuses the
// certificate or key.
[[nodiscard]] SecurityResult<TlsContext> agent_client_tls_config(std::string_view ca_pem, std::string_view cert_pem,
                                                                 std::string_view key_pem);
// The same for credentials already read.
[[nodiscard]] SecurityResult<TlsContext> agent_client_tls_config(const AgentCredentialObjects& credentials);

// The agent's configuration while pairing (the PairingVerifier): accepts any
// server certificate, whatever its issuer, name or dates, and records
// nothing; the handshake still fails when the server cannot sign with the
// certificate's key. The pairing tags prove the hub. No client certificate.
[[nodiscard]] SecurityResult<TlsContext> pairing_tls_config();

// Sets the name a client connects to on one connection before its
// handshake: sent as SNI, and required as a DNS name of the server's
// certificate when the context checks names. Fails with Tls.
[[nodiscard]] SecurityResult<> set_server_name(SSL* ssl, std::string_view name);

// The chain a probed server presented, as owned DER copies: the server's
// certificate first, then the others in the order sent. Empty until a
// handshake; each handshake replaces it. Thread-safe ("probe lock").
class ProbedChain {
 public:
  using Chain = std::vector<std::vector<std::uint8_t>>;

  Chain certificates();
  void replace(Chain chain);

 private:
  NamedLock<Chain> chain_{"probe lock", LockRank::innermost()};
};

// The probe's configuration (the ProbeVerifier): every handshake through it
// records the presented chain in `seen` and accepts it without judging it;
// only the server's handshake signature is checked, as with
// pairing_tls_config. The caller judges the recorded chain.
struct ProbeTlsConfig {
  TlsContext context;
  std::shared_ptr<ProbedChain> seen;
};
[[nodiscard]] SecurityResult<ProbeTlsConfig> probe_tls_config();

}  // namespace lab::security
