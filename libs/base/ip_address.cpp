/*
 * Converts addresses between text and bytes through the system's inet functions, and tests for
 * loopback.
 */
#include "base/ip_address.hpp"

#include <arpa/inet.h>

#include <cstring>

namespace lab {

// The twelve unused bytes stay zero; the defaulted comparison covers all sixteen.
IpAddress IpAddress::v4_of(std::array<std::uint8_t, 4> octets) {
  IpAddress a;
  std::memcpy(a.bytes.data(), octets.data(), 4);
  return a;
}

IpAddress IpAddress::v6_of(std::array<std::uint8_t, 16> octets) {
  IpAddress a;
  a.v6 = true;
  a.bytes = octets;
  return a;
}

std::optional<IpAddress> IpAddress::parse(const std::string& text) {
  std::array<std::uint8_t, 16> buffer{};
  if (::inet_pton(AF_INET, text.c_str(), buffer.data()) == 1)
    return v4_of({buffer[0], buffer[1], buffer[2], buffer[3]});
  // A successful IPv6 parse fills the whole buffer, so it can be reused.
  if (::inet_pton(AF_INET6, text.c_str(), buffer.data()) == 1) return v6_of(buffer);
  return std::nullopt;
}

std::string IpAddress::to_string() const {
  char out[INET6_ADDRSTRLEN] = {};
  ::inet_ntop(v6 ? AF_INET6 : AF_INET, bytes.data(), out, sizeof out);
  return out;
}

bool is_loopback(const IpAddress& address) noexcept {
  if (!address.v6) return address.bytes[0] == 127;
  for (std::size_t i = 0; i < 15; ++i)
    if (address.bytes[i] != 0) return false;
  return address.bytes[15] == 1;
}

}  // namespace lab
