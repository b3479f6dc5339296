#pragma once

// How a usage report leaves the hub: the launcher hands the report attempt
// a function that POSTs one request over verified HTTPS (the transport
// lives behind the hub's network wall), and tests hand it their own.

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "base/error.hpp"

namespace lab::hub::usage {

// One POST: the absolute https URL, the header fields in order, the body.
struct ReportRequest {
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

// Sends the request and gives the answer's HTTP status (its body is not
// read), or why no answer came: Errc::timeout when the exchange ran out of
// time, Errc::internal when the client could not be set up, any other kind
// when the server could not be reached or trusted or the URL is unusable.
// The error's text names the real cause.
using ReportPost = std::function<boost::asio::awaitable<Result<unsigned>>(ReportRequest)>;

}  // namespace lab::hub::usage
