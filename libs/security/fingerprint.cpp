/*
 * Computes SHA-256 digests, turns fingerprints into text forms, and works out validity times. The
 * display and short forms accept arbitrary text and share leading_hex_digits, so separators drop
 * out and digits past the 32nd are ignored.
 */
#include "security/fingerprint.hpp"

#include <openssl/evp.h>

#include "base/error.hpp"
#include "base/text.hpp"

namespace lab::security {
namespace {

bool is_hex_digit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The first 32 hex digits of `text`, as written.
std::string leading_hex_digits(std::string_view text) {
  constexpr std::size_t kDigits = 32;
  std::string digits;
  for (const char c : text) {
    if (digits.size() == kDigits) break;
    if (is_hex_digit(c)) digits += c;
  }
  return digits;
}

}  // namespace

std::array<std::uint8_t, 32> fingerprint_digest(std::span<const std::uint8_t> bytes) {
  std::array<std::uint8_t, 32> digest{};
  unsigned int length = 0;
  // SHA-256 over memory cannot fail short of memory exhaustion.
  LAB_VERIFY(EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr) == 1 &&
             length == digest.size());
  return digest;
}

std::string fingerprint(std::span<const std::uint8_t> der) {
  return text::hex_encode(fingerprint_digest(der));
}

std::string fingerprint_display(std::string_view text) {
  const std::string digits = leading_hex_digits(text);
  std::string out;
  for (std::size_t i = 0; i < digits.size(); i += 4) {
    if (i > 0) out += ' ';
    // substr stops at the end of the string, so the last group may be short: six digits ABCDEF
    // give "ABCD EF".
    out += std::string_view(digits).substr(i, 4);
  }
  return out;
}

std::optional<std::string> fingerprint_short(std::string_view text) {
  std::string digits = leading_hex_digits(text);
  if (digits.size() != 32) return std::nullopt;
  for (char& c : digits) {
    // Other characters were filtered out before, so only A to F can need changing.
    if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
  }
  return digits;
}

// Starting an hour back lets a peer whose clock is up to an hour slow accept a new certificate.
// The end counts from now, so the whole window is `days` days plus one hour.
ValidityWindow validity_window(std::uint32_t days, const Clock& clock) {
  const CertTime now{std::chrono::milliseconds(clock.wall_ms())};
  return ValidityWindow{
      .not_before = now - std::chrono::hours(1),
      .not_after = now + std::chrono::days(days),
  };
}

}  // namespace lab::security
