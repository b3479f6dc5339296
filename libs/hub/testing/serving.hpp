#pragma once

// A runtime thread for listener tests: binds listeners on loopback and
// serves doors on them until the object goes. Header-only; for tests.

#include <cstdint>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "base/log.hpp"
#include "base/task.hpp"
#include "hub/net/listeners.hpp"

namespace lab::hub::testing {

class Serving {
 public:
  Serving() : runner_([this] { io_.run(); }) {}
  ~Serving() { stop(); }
  Serving(const Serving&) = delete;
  Serving& operator=(const Serving&) = delete;

  boost::asio::io_context& io() { return io_; }

  // Stops the runtime thread; the tasks it held stay until the object goes.
  // A test that hands work to a blocking pool stops the runtime, then shuts
  // the pool down, so that no work ends into tasks already destroyed.
  void stop() {
    if (!runner_.joinable()) return;
    work_.reset();
    io_.stop();
    runner_.join();
  }

  // Binds `address` ("127.0.0.1:0", "[::]:0"); none when it does not bind.
  std::optional<net::TcpListener> bind(const std::string& address) {
    return boost::asio::co_spawn(io_, bind_on(io_.get_executor(), address), boost::asio::use_future).get();
  }

  // Serves `door` on a plain listener on `address`; returns its port (0 when
  // it does not bind).
  std::uint16_t serve_plain(const std::string& address, net::ListenerPolicy policy, std::shared_ptr<net::Door> door) {
    auto listener = bind(address);
    if (!listener) return 0;
    const auto port = listener->local_port().value_or(0);
    boost::asio::co_spawn(io_, run_plain(std::move(*listener), std::move(policy), std::move(door)),
                          LogTaskFailure{kLog, "test plain listener"});
    return port;
  }

  // Serves `door` on a TLS listener over `tls` on `address`; returns its port.
  std::uint16_t serve_tls(const std::string& address, SSL_CTX* tls, net::TlsListenerLimits limits,
                          net::ListenerPolicy policy, std::shared_ptr<net::Door> door) {
    auto bound = bind(address);
    if (!bound) return 0;
    const auto port = bound->local_port().value_or(0);
    auto listener = net::make_tls_listener(std::move(*bound), tls, limits);
    if (!listener) return 0;
    boost::asio::co_spawn(io_, run_tls(std::move(*listener), std::move(policy), std::move(door)),
                          LogTaskFailure{kLog, "test TLS listener"});
    return port;
  }

 private:
  static boost::asio::awaitable<std::optional<net::TcpListener>> bind_on(boost::asio::any_io_executor executor,
                                                                         std::string address) {
    auto bound = co_await net::TcpListener::bind(executor, address);
    if (!bound) co_return std::nullopt;
    co_return std::move(*bound);
  }
  static boost::asio::awaitable<void> run_plain(net::TcpListener listener, net::ListenerPolicy policy,
                                                std::shared_ptr<net::Door> door) {
    (void)co_await net::serve_plain(std::move(listener), std::move(policy), std::move(door));
  }
  static boost::asio::awaitable<void> run_tls(net::TlsListener listener, net::ListenerPolicy policy,
                                              std::shared_ptr<net::Door> door) {
    (void)co_await net::serve_tls(std::move(listener), std::move(policy), std::move(door));
  }

  inline static const log::Logger kLog{"lab_hub"};
  boost::asio::io_context io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_ = boost::asio::make_work_guard(io_);
  std::thread runner_;
};

}  // namespace lab::hub::testing
