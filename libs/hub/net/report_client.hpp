#pragma once

// The hub's one HTTP client: a POST over verified HTTPS, for the usage
// report. No Beast here.

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "base/error.hpp"

namespace lab::hub::net {

struct HttpsPost {
  std::string url;  // an absolute https URL with a host
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // For the whole exchange: resolving, connecting, the handshake, the
  // request and the answer's header.
  std::chrono::milliseconds timeout{30'000};
};

// POSTs `post.body` to the URL's path and query and gives the answer's
// status; the answer's body is not read. The server must present a
// certificate that the system's trusted roots (OpenSSL's default paths,
// SSL_CERT_FILE included) vouch for and that names the URL's host (a DNS
// name, or an IP address for an address literal; never the subject's
// common name); the host name goes out as SNI. Errors: Errc::invalid_input
// for a URL that cannot be used, Errc::internal when the client cannot be
// set up, Errc::timeout when the exchange runs out of time, Errc::tls when
// the server is not trusted or the handshake fails, Errc::io when the host
// cannot be resolved or reached or the exchange breaks off; each text names
// the real cause. Run it on any executor; it holds no lock.
boost::asio::awaitable<Result<unsigned>> https_post(HttpsPost post);

}  // namespace lab::hub::net
