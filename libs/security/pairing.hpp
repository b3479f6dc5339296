#pragma once

#include <sodium/crypto_auth_hmacsha256.h>

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "security/security_error.hpp"

// Pairing confirmation: the SPAKE2 exchange over the pairing code and the
// HMAC tags that confirm each certificate carried while pairing. The hub and
// the agent run this same code, so equal codes give equal keys.
//
// Nothing here logs, and nothing here may be logged: the code, the scalars,
// the shared key and the tags are secrets.
namespace lab::security {

// The SPAKE2 identity of the symmetric form, the same on hub and agent.
inline constexpr std::string_view kPairingIdentity = "ploven-roomkeep/pairing/v1";

// The tag labels, one per confirmed pairing message.
inline constexpr std::string_view kCaCertificateLabel = "hub:ca-certificate";
inline constexpr std::string_view kRequestLabel = "agent:certificate-request";
inline constexpr std::string_view kIssuedCertificateLabel = "hub:issued-certificate";

// The side byte of the symmetric form ('S').
inline constexpr std::uint8_t kPakeSide = 0x53;

inline constexpr std::size_t kPakeMessageSize = 33;
inline constexpr std::size_t kPairingTagSize = 32;

// One side's SPAKE2 message: the side byte, then the compressed group element.
using PakeMessage = std::array<std::uint8_t, kPakeMessageSize>;
using PairingTag = std::array<std::uint8_t, kPairingTagSize>;

// What both sides of one exchange end with. Wiped when destroyed.
struct PairingKeys {
  std::array<std::uint8_t, 32> key{};      // the HMAC key of every tag
  std::array<std::uint8_t, 32> context{};  // binds both sides' messages

  PairingKeys() = default;
  PairingKeys(const PairingKeys&) = default;
  PairingKeys(PairingKeys&&) = default;
  PairingKeys& operator=(const PairingKeys&) = default;
  PairingKeys& operator=(PairingKeys&&) = default;
  ~PairingKeys();
};

struct PakeStart;

// One side's half-finished exchange: its secret scalar, the password scalar
// and its own message. Move-only, used once by pake_finish, wiped when
// destroyed (a moved-from state is wiped too and can no longer finish).
class PakeState {
 public:
  PakeState(PakeState&& other) noexcept;
  PakeState& operator=(PakeState&& other) noexcept;
  PakeState(const PakeState&) = delete;
  PakeState& operator=(const PakeState&) = delete;
  ~PakeState();

  // This side's outbound message.
  const PakeMessage& message() const noexcept { return message_; }

 private:
  friend PakeStart pake_start(std::string_view code);
  friend Result<PairingKeys, SecurityError> pake_finish(PakeState state, std::span<const std::uint8_t> peer_message);
  PakeState() = default;
  void wipe() noexcept;

  std::array<std::uint8_t, 32> secret_{};    // x, this side's random scalar
  std::array<std::uint8_t, 32> password_{};  // w, the password scalar
  PakeMessage message_{};
};

struct PakeStart {
  PakeState state;
  PakeMessage message;  // send this to the peer (as hex)
};

// Starts this side of the exchange with the pairing code as typed (its UTF-8
// bytes are the password). Draws 64 bytes from the system random source for
// the secret scalar. Never fails. Any thread.
[[nodiscard]] PakeStart pake_start(std::string_view code);

// Finishes the exchange with the peer's message. Fails with Pake carrying
// "WrongLength" (not 33 bytes), "BadSide" (first byte not 0x53) or
// "CorruptMessage" (not a usable group element).
[[nodiscard]] Result<PairingKeys, SecurityError> pake_finish(PakeState state,
                                                             std::span<const std::uint8_t> peer_message);

// The tag's HMAC with label, context and payload digest fed in, not yet
// finished. Wiped when destroyed.
class PairingTagMac {
 public:
  PairingTagMac(PairingTagMac&& other) noexcept;
  PairingTagMac& operator=(PairingTagMac&&) = delete;
  PairingTagMac(const PairingTagMac&) = delete;
  PairingTagMac& operator=(const PairingTagMac&) = delete;
  ~PairingTagMac();

  // Finishes the HMAC; call once.
  [[nodiscard]] PairingTag finish();

 private:
  friend PairingTagMac pairing_tag_mac(const PairingKeys& keys, std::string_view label,
                                       std::span<const std::uint8_t> payload);
  PairingTagMac() = default;
  crypto_auth_hmacsha256_state state_{};
};

// HMAC-SHA256 under keys.key over: label, 0x00, keys.context, SHA-256(payload).
// `label` is one of the labels above (at most 63 bytes).
[[nodiscard]] PairingTagMac pairing_tag_mac(const PairingKeys& keys, std::string_view label,
                                            std::span<const std::uint8_t> payload);
[[nodiscard]] PairingTag pairing_tag(const PairingKeys& keys, std::string_view label,
                                     std::span<const std::uint8_t> payload);

// Succeeds when `tag` is exactly 32 bytes and equals pairing_tag(keys, label,
// payload), compared in constant time; fails with WrongCode otherwise.
[[nodiscard]] Result<void, SecurityError> check_pairing_tag(const PairingKeys& keys, std::string_view label,
                                                            std::span<const std::uint8_t> payload,
                                                            std::span<const std::uint8_t> tag);

// The hub's check of the agent's certificate-request tag: true only when both
// the request's DER bytes and the tag are present (either is absent when it
// could not be decoded) and the tag passes check_pairing_tag under
// kRequestLabel.
[[nodiscard]] bool check_csr_tag(const std::optional<std::vector<std::uint8_t>>& csr_der,
                                 const std::optional<std::vector<std::uint8_t>>& tag, const PairingKeys& keys);

}  // namespace lab::security
