#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <string>

#include "base/error.hpp"
#include "mdns/options.hpp"
#include "mdns/responder_engine.hpp"

namespace lab::mdns {

namespace detail {
class Station;
}

// An mDNS responder on its own thread (see ResponderEngine for what it
// publishes and answers). Every member may be called from any thread.
class Responder {
 public:
  // Opens the mDNS socket on the planned interfaces and starts the thread.
  // Fails when no interface can be used or the socket cannot be opened.
  [[nodiscard]] static Result<std::unique_ptr<Responder>> start(const Options& options = {});

  // Publishes a service with this responder's addresses and returns its full
  // name; fails for a name that cannot be published or after shutdown.
  [[nodiscard]] Result<std::string> register_service(const ServiceEntry& service);
  // Hands the withdrawal of a service to the responder's thread, which says
  // goodbye to its records. Not waited for; fails only after shutdown.
  [[nodiscard]] Result<> unregister(std::string full_name);
  // Hands the end to the responder's thread: goodbyes for everything, then
  // the socket is closed and the thread ends. Not waited for.
  void shutdown();
  // Waits up to `limit` for the thread to end after shutdown(): true when it
  // ended, with its goodbyes sent.
  bool wait_stopped(std::chrono::milliseconds limit);

  // Ends the thread if it still runs: what was handed to it before (the
  // goodbyes of an unregister or a shutdown) is still sent, nothing after.
  ~Responder();
  Responder(const Responder&) = delete;
  Responder& operator=(const Responder&) = delete;

  const std::vector<boost::asio::ip::address>& addresses() const noexcept { return addresses_; }

 private:
  Responder(std::unique_ptr<detail::Station> station, std::vector<boost::asio::ip::address> addresses);
  std::unique_ptr<detail::Station> station_;
  std::vector<boost::asio::ip::address> addresses_;
  std::atomic<bool> shut_down_{false};
};

}  // namespace lab::mdns
