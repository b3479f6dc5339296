// HTTP answers and the checks a listener makes on a request.
#include <algorithm>

#include "base/socket_address.hpp"
#include "hub/net/transport.hpp"

namespace lab::hub::net {

std::string Peer::to_string() const {
  return SocketAddress{.host = ip.to_string(), .port = port}.to_string();
}

namespace {

// An empty text passes. Bytes from 0x80 up fail, so UTF-8 text beyond ASCII does not pass.
bool visible_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte == 0x09 || (byte >= 0x20 && byte <= 0x7E);
  });
}

// True when a comma-separated header value holds `token`, any letter case.
bool header_has_token(std::string_view value, std::string_view token) {
  // For "keep-alive, Upgrade" the first pass compares "keep-alive", the second trims " Upgrade"
  // and matches "upgrade".
  while (!value.empty()) {
    const auto comma = value.find(',');
    std::string_view item = value.substr(0, comma);
    while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) item.remove_prefix(1);
    while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) item.remove_suffix(1);
    if (beast::iequals(item, token)) return true;
    // Without a comma the item was the whole rest. Going on would wrap comma + 1 to 0, remove
    // nothing and loop for ever.
    if (comma == std::string_view::npos) break;
    value.remove_prefix(comma + 1);
  }
  return false;
}

}  // namespace

// all_of over no origins is true, which is how a request without the header passes; an empty
// `allowed` refuses every Origin that is sent.
bool origin_allowed(const std::vector<std::string>& allowed, std::span<const std::string_view> origins) {
  return std::all_of(origins.begin(), origins.end(), [&](std::string_view origin) {
    return visible_ascii(origin) && std::find(allowed.begin(), allowed.end(), origin) != allowed.end();
  });
}

std::string printable(std::string_view value) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string shown;
  shown.reserve(value.size());
  for (char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    // The backslash is escaped as well, so that a literal "\x0a" in the value cannot be mistaken
    // for an escaped byte.
    if (byte >= 0x20 && byte <= 0x7E && byte != '\\') {
      shown += c;
    } else {
      shown += "\\x";
      // A newline, 0x0A, gives digits 0 and 10 and so "\x0a". The unsigned cast above keeps both
      // indexes within 0..15 where char is signed.
      shown += kHex[byte >> 4];
      shown += kHex[byte & 15];
    }
  }
  return shown;
}

namespace detail {

Request to_request(const HttpRequest& request) {
  const std::string_view target = request.target();
  // The strings are copied, so the result does not depend on the parsed message staying alive.
  // Without a '?' find returns npos and the path is the whole target; "/console?x=1" gives
  // "/console".
  return Request{.method = std::string(request.method_string()),
                 .target = std::string(target),
                 .path = std::string(target.substr(0, target.find('?'))),
                 .version = request.version(),
                 .origin = request.find(http::field::origin) != request.end()};
}

// An absent field reads as an empty string, so a missing header fails its check like a wrong one.
// The key is only required to be non-empty here, not decoded.
bool valid_websocket_upgrade(const HttpRequest& request) {
  if (request.method() != http::verb::get || request.version() != 11) return false;
  if (!header_has_token(request[http::field::connection], "upgrade")) return false;
  if (!header_has_token(request[http::field::upgrade], "websocket")) return false;
  if (request[http::field::sec_websocket_key].empty()) return false;
  return request[http::field::sec_websocket_version] == "13";
}

Response make_response(unsigned version, http::status status, std::string body) {
  Response response(status, version);
  // keep_alive(false) drops the header for HTTP/1.0, where closing is the
  // default; every answer names it all the same.
  response.keep_alive(false);
  response.set(http::field::connection, "close");
  if (!body.empty()) response.set(http::field::content_type, "text/plain; charset=utf-8");
  response.body() = std::move(body);
  // Derives the length fields from the body, so it must come after the body is set.
  response.prepare_payload();
  return response;
}

Response to_response(unsigned version, const Answer& answer) {
  auto response = make_response(version, static_cast<http::status>(answer.status), answer.body);
  // Can follow prepare_payload, because this header does not affect the body's length.
  if (!answer.allow.empty()) response.set(http::field::allow, answer.allow);
  return response;
}

}  // namespace detail
}  // namespace lab::hub::net
