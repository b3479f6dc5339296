#pragma once

// A client's IP address as the hub keeps and compares it: the network
// layer counts connections by it, the accounts count wrong PINs by it.

#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>

namespace lab {

// IPv4 in the first four bytes, or IPv6. An IPv4 address and its
// IPv4-mapped IPv6 twin are different addresses here, as they are to the
// loopback rule.
struct IpAddress {
  bool v6 = false;
  std::array<std::uint8_t, 16> bytes{};

  static IpAddress v4_of(std::array<std::uint8_t, 4> octets);
  static IpAddress v6_of(std::array<std::uint8_t, 16> octets);
  // Parses a literal ("10.0.0.5", "::1", "::ffff:127.0.0.1"); none otherwise.
  static std::optional<IpAddress> parse(const std::string& text);

  auto operator<=>(const IpAddress&) const = default;
  std::string to_string() const;
};

// Loopback as the hub tests it: an IPv4 address whose first octet is 127, or
// exactly ::1. An IPv4 address mapped into IPv6 (::ffff:127.0.0.1) is not.
bool is_loopback(const IpAddress& address) noexcept;

}  // namespace lab
