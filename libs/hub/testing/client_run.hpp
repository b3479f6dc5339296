#pragma once

// What the loopback clients' two files share (http_clients.cpp and
// ws_client.cpp): the run of one coroutine under a deadline and the TLS
// client's trust in the lab. Included by those two files only.

#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/use_future.hpp>

#include "security/lab_ca.hpp"

namespace lab::hub::testing::detail {

namespace asio = boost::asio;
namespace ssl = asio::ssl;

inline constexpr std::chrono::seconds kDeadline{5};

// Runs one coroutine on `io` until it finishes or the deadline passes.
template <class T>
std::optional<T> run(asio::io_context& io, asio::awaitable<T> task, std::chrono::milliseconds limit = kDeadline) {
  io.restart();
  auto future = asio::co_spawn(io, std::move(task), asio::use_future);
  io.run_for(limit);
  if (future.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
    io.stop();
    return std::nullopt;
  }
  try {
    return future.get();
  } catch (...) {
    return std::nullopt;
  }
}

// A TLS 1.3 client context that trusts `ca_pem` and checks the hub's name.
inline void trust_lab(ssl::context& context, const std::string& ca_pem) {
  context.add_certificate_authority(asio::buffer(ca_pem));
  context.set_verify_mode(ssl::verify_peer);
}

inline void expect_hub_name(SSL* ssl) {
  SSL_set1_host(ssl, security::kHubServerName.data());
  SSL_set_hostflags(ssl, X509_CHECK_FLAG_NEVER_CHECK_SUBJECT);
}

}  // namespace lab::hub::testing::detail
