#pragma once

#include <memory>
#include <optional>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "base/error.hpp"
#include "mdns/browser_engine.hpp"
#include "mdns/options.hpp"

namespace lab::mdns {

// One browse for one service type on a thread of its own (see BrowserEngine
// for what it asks and reports). Its events wait in a channel on the
// caller's executor.
class Browser {
 public:
  // Opens the mDNS socket and starts asking. Fails for a type that is not a
  // name, when no interface can be used or the socket cannot be opened.
  [[nodiscard]] static Result<std::unique_ptr<Browser>> start(boost::asio::any_io_executor executor,
                                                              std::string_view service_type,
                                                              const Options& options = {});

  // The next event; none once the browse has stopped. One caller at a time,
  // on the executor given to start(); cancellation leaves the browse usable.
  boost::asio::awaitable<std::optional<BrowseEvent>> next_event();

  // Stops the browse; waiting calls of next_event() get none. Not waited for.
  void stop();

  ~Browser();
  Browser(const Browser&) = delete;
  Browser& operator=(const Browser&) = delete;

  struct Impl;

 private:
  explicit Browser(std::shared_ptr<Impl> impl);
  std::shared_ptr<Impl> impl_;
};

}  // namespace lab::mdns
