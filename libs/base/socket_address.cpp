/*
 * Turns "host:port" text into a SocketAddress and back, with brackets marking off a host that
 * holds colons.
 */
#include "base/socket_address.hpp"

#include <charconv>

namespace lab {

Result<SocketAddress> SocketAddress::parse(std::string_view text) {
  std::string_view host;
  std::string_view port;
  if (text.starts_with('[')) {
    const auto close = text.find(']');
    // The size test comes before text[close + 1], so "[::1]", with nothing after the bracket, is
    // refused without reading past the end.
    if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':')
      return fail(Errc::invalid_input, "invalid socket address");
    host = text.substr(1, close - 1);
    port = text.substr(close + 2);
  } else {
    const auto colon = text.rfind(':');
    if (colon == std::string_view::npos) return fail(Errc::invalid_input, "invalid socket address");
    host = text.substr(0, colon);
    port = text.substr(colon + 1);
  }
  std::uint16_t number = 0;
  const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), number);
  // from_chars stops at the first character that is not a digit, so the end is checked too: "80 "
  // gives 80 but leaves a space. A value such as 65536 sets ec.
  if (port.empty() || ec != std::errc() || end != port.data() + port.size())
    return fail(Errc::invalid_input, "invalid port value");
  return SocketAddress{.host = std::string(host), .port = number};
}

std::string SocketAddress::to_string() const {
  std::string text;
  const bool bracketed = host.find(':') != std::string::npos;
  if (bracketed) text += '[';
  text += host;
  if (bracketed) text += ']';
  text += ':';
  text += std::to_string(port);
  return text;
}

}  // namespace lab
