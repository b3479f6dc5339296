#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/clock.hpp"

namespace lab::security {

// The SHA-256 digest behind every lab fingerprint, serial number and key
// identifier.
std::array<std::uint8_t, 32> fingerprint_digest(std::span<const std::uint8_t> bytes);

// The lab fingerprint of a certificate's DER bytes: 64 lower-case hex digits
// of their SHA-256. Never fails.
std::string fingerprint(std::span<const std::uint8_t> der);

// The form shown to people: the first 32 hex digits of `text` (anything else
// is skipped, case is kept) in groups of 4 joined by one space; 39
// characters for a full fingerprint, empty when `text` holds no hex digit.
std::string fingerprint_display(std::string_view text);

// The lab's short identifier: the first 32 hex digits of `text` in lower
// case, or none when `text` holds fewer than 32.
std::optional<std::string> fingerprint_short(std::string_view text);

using CertTime = std::chrono::sys_time<std::chrono::milliseconds>;

// When a certificate made now is valid: from one hour before now to `days`
// days after now. Certificates carry both instants to the whole second.
struct ValidityWindow {
  CertTime not_before;
  CertTime not_after;
};

ValidityWindow validity_window(std::uint32_t days, const Clock& clock = SystemClock::instance());

}  // namespace lab::security
