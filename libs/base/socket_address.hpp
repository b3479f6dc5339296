#pragma once

// A socket address as the programs write and read it: "host:port", with an
// IPv6 host in brackets ("[fd00::7]:7401"). The hub's listeners read their
// bind addresses this way, the agent its hub's address and its remembered
// last hub, and every log line and listing writes endpoints this way.

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace lab {

struct SocketAddress {
  std::string host;  // a name or an IP literal, without brackets; may be empty
  std::uint16_t port = 0;

  // "[host]:port", or "host:port" split at the last ":" (so "::1:80" is the
  // host "::1" and port 80). The host is not checked. Fails with
  // Errc::invalid_input: "invalid socket address" without a ":" (or without
  // "]:" after "["), "invalid port value" when the port is not 0 to 65535
  // in decimal digits.
  [[nodiscard]] static Result<SocketAddress> parse(std::string_view text);

  // "[host]:port" when the host holds a ":" (an IPv6 literal), else
  // "host:port".
  std::string to_string() const;

  bool operator==(const SocketAddress&) const = default;
};

}  // namespace lab
