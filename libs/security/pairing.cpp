#include "security/pairing.hpp"

#include <openssl/core_names.h>
#include <openssl/kdf.h>
#include <openssl/params.h>
#include <sodium.h>

#include <algorithm>
#include <mutex>

// The SPAKE2 construction. Both sides must compute exactly this; change
// nothing here without changing the pairing identity's version.
//
// Group: the prime-order subgroup of Ed25519 (libsodium's crypto_core_ed25519
// and crypto_scalarmult_ed25519_*_noclamp; scalars are 32 bytes little-endian,
// reduced modulo the group order L).
//
//   G    the Ed25519 base point.
//   S    the blinding element of the symmetric form (one element for both
//        sides): crypto_core_ed25519_from_uniform of the first 32 bytes of
//        SHA-512("ploven-roomkeep/pairing/v1 blinding element S"). from_uniform
//        is Elligator 2 followed by clearing the cofactor, so S lies in the
//        prime-order subgroup and nobody knows its discrete logarithm to G.
//   w    the password scalar: scalar_reduce(SHA-512(be64(|id|) || id ||
//        be64(|pw|) || pw)), id = "ploven-roomkeep/pairing/v1", pw = the
//        code's bytes as typed.
//   x    this side's secret: scalar_reduce(64 bytes of system randomness).
//   X    = x·G + w·S; the message is 0x53 || X (33 bytes).
//
// With the peer's message 0x53 || Y, where Y must be a canonical point of the
// prime-order subgroup that is not the identity:
//   K    = x·(Y − w·S), which is x·y·G on both sides when the codes agree. A
//        result that is the identity or of small order is refused.
//   The two messages are ordered bytewise, the lesser first (this side's
//   first when they are equal), so both sides build the same transcript:
//   TT   = be64(|id|) || id || be64(33) || m_lo || be64(33) || m_hi ||
//          be64(32) || K || be64(32) || w
//   key  = HKDF-SHA256(salt = empty, ikm = TT,
//          info = "ploven-roomkeep/pairing/v1 key", 32 bytes)
//   context = SHA-256(be64(33) || m_lo || be64(33) || m_hi)
//
// be64(n) is n as an unsigned 64-bit big-endian number.
namespace lab::security {
namespace {

constexpr std::string_view kBlindingLabel = "ploven-roomkeep/pairing/v1 blinding element S";
constexpr std::string_view kKeyInfo = "ploven-roomkeep/pairing/v1 key";
constexpr std::size_t kMaxLabelSize = 63;

using Point = std::array<std::uint8_t, crypto_core_ed25519_BYTES>;
using Scalar = std::array<std::uint8_t, crypto_core_ed25519_SCALARBYTES>;

void ensure_sodium() {
  static const int ready = sodium_init();
  LAB_VERIFY(ready >= 0);
}

template <class Sink>
void put_be64(Sink& sink, std::uint64_t n) {
  std::array<std::uint8_t, 8> bytes{};
  for (int i = 7; i >= 0; --i) {
    bytes[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(n & 0xff);
    n >>= 8;
  }
  sink(std::span<const std::uint8_t>(bytes));
}

std::span<const std::uint8_t> bytes_of(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

const Point& blinding_element() {
  static const Point s = [] {
    std::array<std::uint8_t, crypto_hash_sha512_BYTES> digest{};
    crypto_hash_sha512(digest.data(), bytes_of(kBlindingLabel).data(), kBlindingLabel.size());
    Point p{};
    LAB_VERIFY(crypto_core_ed25519_from_uniform(p.data(), digest.data()) == 0);
    LAB_VERIFY(crypto_core_ed25519_is_valid_point(p.data()) == 1);
    return p;
  }();
  return s;
}

Scalar password_scalar(std::string_view code) {
  crypto_hash_sha512_state h;
  crypto_hash_sha512_init(&h);
  auto feed = [&h](std::span<const std::uint8_t> b) { crypto_hash_sha512_update(&h, b.data(), b.size()); };
  put_be64(feed, kPairingIdentity.size());
  feed(bytes_of(kPairingIdentity));
  put_be64(feed, code.size());
  feed(bytes_of(code));
  std::array<std::uint8_t, crypto_hash_sha512_BYTES> wide{};
  crypto_hash_sha512_final(&h, wide.data());
  Scalar w{};
  crypto_core_ed25519_scalar_reduce(w.data(), wide.data());
  sodium_memzero(wide.data(), wide.size());
  sodium_memzero(&h, sizeof h);
  return w;
}

// The two messages in transcript order: the lesser first, ours on a tie.
std::pair<const PakeMessage*, const PakeMessage*> ordered(const PakeMessage& own, const PakeMessage& peer) {
  if (std::lexicographical_compare(peer.begin(), peer.end(), own.begin(), own.end())) return {&peer, &own};
  return {&own, &peer};
}

std::array<std::uint8_t, 32> session_context(const PakeMessage& own, const PakeMessage& peer) {
  auto [lo, hi] = ordered(own, peer);
  crypto_hash_sha256_state h;
  crypto_hash_sha256_init(&h);
  auto feed = [&h](std::span<const std::uint8_t> b) { crypto_hash_sha256_update(&h, b.data(), b.size()); };
  put_be64(feed, lo->size());
  feed(*lo);
  put_be64(feed, hi->size());
  feed(*hi);
  std::array<std::uint8_t, 32> out{};
  crypto_hash_sha256_final(&h, out.data());
  return out;
}

std::array<std::uint8_t, 32> derive_key(const PakeMessage& own, const PakeMessage& peer, const Point& shared,
                                        const Scalar& w) {
  auto [lo, hi] = ordered(own, peer);
  std::vector<std::uint8_t> transcript;
  transcript.reserve(8 + kPairingIdentity.size() + 2 * (8 + kPakeMessageSize) + 2 * (8 + 32));
  auto feed = [&transcript](std::span<const std::uint8_t> b) {
    transcript.insert(transcript.end(), b.begin(), b.end());
  };
  put_be64(feed, kPairingIdentity.size());
  feed(bytes_of(kPairingIdentity));
  put_be64(feed, lo->size());
  feed(*lo);
  put_be64(feed, hi->size());
  feed(*hi);
  put_be64(feed, shared.size());
  feed(shared);
  put_be64(feed, w.size());
  feed(w);

  std::array<std::uint8_t, 32> key{};
  EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
  LAB_VERIFY(kdf != nullptr);
  EVP_KDF_CTX* ctx = EVP_KDF_CTX_new(kdf);
  EVP_KDF_free(kdf);
  LAB_VERIFY(ctx != nullptr);
  char digest[] = "SHA256";
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, transcript.data(), transcript.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, const_cast<char*>(kKeyInfo.data()), kKeyInfo.size()),
      OSSL_PARAM_construct_end(),
  };
  const int derived = EVP_KDF_derive(ctx, key.data(), key.size(), params);
  EVP_KDF_CTX_free(ctx);
  sodium_memzero(transcript.data(), transcript.size());
  LAB_VERIFY(derived == 1);
  return key;
}

SecurityError pake_failure(std::string_view name) {
  return SecurityError::pake(std::string(name));
}

}  // namespace

PairingKeys::~PairingKeys() {
  sodium_memzero(key.data(), key.size());
  sodium_memzero(context.data(), context.size());
}

PakeState::PakeState(PakeState&& other) noexcept
    : secret_(other.secret_), password_(other.password_), message_(other.message_) {
  other.wipe();
}

PakeState& PakeState::operator=(PakeState&& other) noexcept {
  if (this != &other) {
    secret_ = other.secret_;
    password_ = other.password_;
    message_ = other.message_;
    other.wipe();
  }
  return *this;
}

PakeState::~PakeState() {
  wipe();
}

void PakeState::wipe() noexcept {
  sodium_memzero(secret_.data(), secret_.size());
  sodium_memzero(password_.data(), password_.size());
  sodium_memzero(message_.data(), message_.size());
}

PakeStart pake_start(std::string_view code) {
  ensure_sodium();
  PakeState state;
  std::array<std::uint8_t, crypto_core_ed25519_NONREDUCEDSCALARBYTES> wide{};
  randombytes_buf(wide.data(), wide.size());
  crypto_core_ed25519_scalar_reduce(state.secret_.data(), wide.data());
  sodium_memzero(wide.data(), wide.size());
  state.password_ = password_scalar(code);

  // Both products fail only for a zero scalar, which 64 random bytes (or a
  // hash) reduce to with probability about 2^-252.
  Point x_g{};
  Point w_s{};
  LAB_VERIFY(crypto_scalarmult_ed25519_base_noclamp(x_g.data(), state.secret_.data()) == 0);
  LAB_VERIFY(crypto_scalarmult_ed25519_noclamp(w_s.data(), state.password_.data(), blinding_element().data()) == 0);
  state.message_[0] = kPakeSide;
  LAB_VERIFY(crypto_core_ed25519_add(state.message_.data() + 1, x_g.data(), w_s.data()) == 0);
  sodium_memzero(x_g.data(), x_g.size());
  sodium_memzero(w_s.data(), w_s.size());

  PakeMessage message = state.message_;
  return PakeStart{.state = std::move(state), .message = message};
}

Result<PairingKeys, SecurityError> pake_finish(PakeState state, std::span<const std::uint8_t> peer_message) {
  ensure_sodium();
  if (peer_message.size() != kPakeMessageSize) return std::unexpected(pake_failure("WrongLength"));
  if (peer_message[0] != kPakeSide) return std::unexpected(pake_failure("BadSide"));
  const std::uint8_t* y = peer_message.data() + 1;
  if (crypto_core_ed25519_is_valid_point(y) != 1) return std::unexpected(pake_failure("CorruptMessage"));

  Point w_s{};
  Point unblinded{};
  Point shared{};
  // A moved-from (wiped) state has a zero password scalar and fails here.
  bool ok = crypto_scalarmult_ed25519_noclamp(w_s.data(), state.password_.data(), blinding_element().data()) == 0 &&
            crypto_core_ed25519_sub(unblinded.data(), y, w_s.data()) == 0 &&
            crypto_scalarmult_ed25519_noclamp(shared.data(), state.secret_.data(), unblinded.data()) == 0;
  sodium_memzero(w_s.data(), w_s.size());
  sodium_memzero(unblinded.data(), unblinded.size());
  if (!ok) {
    sodium_memzero(shared.data(), shared.size());
    return std::unexpected(pake_failure("CorruptMessage"));
  }

  PakeMessage peer{};
  std::copy(peer_message.begin(), peer_message.end(), peer.begin());
  PairingKeys keys;
  keys.key = derive_key(state.message_, peer, shared, state.password_);
  keys.context = session_context(state.message_, peer);
  sodium_memzero(shared.data(), shared.size());
  return keys;
}

PairingTagMac::PairingTagMac(PairingTagMac&& other) noexcept : state_(other.state_) {
  sodium_memzero(&other.state_, sizeof other.state_);
}

PairingTagMac::~PairingTagMac() {
  sodium_memzero(&state_, sizeof state_);
}

PairingTag PairingTagMac::finish() {
  PairingTag tag{};
  crypto_auth_hmacsha256_final(&state_, tag.data());
  sodium_memzero(&state_, sizeof state_);
  return tag;
}

PairingTagMac pairing_tag_mac(const PairingKeys& keys, std::string_view label, std::span<const std::uint8_t> payload) {
  ensure_sodium();
  LAB_VERIFY(label.size() <= kMaxLabelSize);
  std::array<std::uint8_t, crypto_hash_sha256_BYTES> digest{};
  crypto_hash_sha256(digest.data(), payload.data(), payload.size());

  PairingTagMac mac;
  crypto_auth_hmacsha256_init(&mac.state_, keys.key.data(), keys.key.size());
  crypto_auth_hmacsha256_update(&mac.state_, bytes_of(label).data(), label.size());
  const std::uint8_t zero = 0;
  crypto_auth_hmacsha256_update(&mac.state_, &zero, 1);
  crypto_auth_hmacsha256_update(&mac.state_, keys.context.data(), keys.context.size());
  crypto_auth_hmacsha256_update(&mac.state_, digest.data(), digest.size());
  return mac;
}

PairingTag pairing_tag(const PairingKeys& keys, std::string_view label, std::span<const std::uint8_t> payload) {
  return pairing_tag_mac(keys, label, payload).finish();
}

Result<void, SecurityError> check_pairing_tag(const PairingKeys& keys, std::string_view label,
                                              std::span<const std::uint8_t> payload,
                                              std::span<const std::uint8_t> tag) {
  if (tag.size() != kPairingTagSize) return std::unexpected(SecurityError::wrong_code());
  PairingTag expected = pairing_tag(keys, label, payload);
  // sodium_memcmp takes the same time wherever the two differ.
  const bool equal = sodium_memcmp(expected.data(), tag.data(), kPairingTagSize) == 0;
  sodium_memzero(expected.data(), expected.size());
  if (!equal) return std::unexpected(SecurityError::wrong_code());
  return {};
}

bool check_csr_tag(const std::optional<std::vector<std::uint8_t>>& csr_der,
                   const std::optional<std::vector<std::uint8_t>>& tag, const PairingKeys& keys) {
  if (!csr_der || !tag) return false;
  return check_pairing_tag(keys, kRequestLabel, *csr_der, *tag).has_value();
}

}  // namespace lab::security
