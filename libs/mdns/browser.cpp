#include "mdns/browser.hpp"

#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/log.hpp"
#include "mdns/internal/station.hpp"

namespace lab::mdns {

namespace asio = boost::asio;

namespace {
const log::Logger kLog{"lab_mdns"};
// More events than a look-up of a few seconds ever meets; beyond it they are
// dropped rather than let memory grow.
constexpr std::size_t kEventRoom = 256;
}  // namespace

struct Browser::Impl {
  using Channel = asio::experimental::concurrent_channel<void(boost::system::error_code, BrowseEvent)>;

  explicit Impl(asio::any_io_executor executor) : events(std::move(executor), kEventRoom) {}

  Channel events;
  BrowserEngine* engine = nullptr;  // owned by the station, used on its thread only
  std::unique_ptr<detail::Station> station;
};

Browser::Browser(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

Result<std::unique_ptr<Browser>> Browser::start(asio::any_io_executor executor, std::string_view service_type,
                                                const Options& options) {
  LAB_TRY(auto type, parse_name(service_type), "start an mDNS browse");
  LAB_TRY(auto plan, plan_interfaces(options), "start an mDNS browse");
  auto impl = std::make_shared<Impl>(std::move(executor));
  auto engine = std::make_unique<BrowserEngine>(std::move(type), options.port, std::chrono::steady_clock::now());
  impl->engine = engine.get();
  Impl* raw = impl.get();
  auto after_step = [raw] {
    for (auto& event : raw->engine->take_events()) {
      if (!raw->events.try_send(boost::system::error_code{}, std::move(event))) {
        kLog.debug("mDNS browse event dropped: the reader is behind");
      }
    }
  };
  LAB_TRY(impl->station, detail::Station::start(options, plan, std::move(engine), std::move(after_step)),
          "start an mDNS browse");
  return std::unique_ptr<Browser>(new Browser(std::move(impl)));
}

asio::awaitable<std::optional<BrowseEvent>> Browser::next_event() {
  auto [ec, event] = co_await impl_->events.async_receive(asio::as_tuple(asio::use_awaitable));
  if (ec) co_return std::nullopt;
  co_return std::optional<BrowseEvent>(std::move(event));
}

void Browser::stop() {
  impl_->station->close();
  impl_->events.close();
}

Browser::~Browser() {
  // The station's thread ends before the channel it writes to goes.
  impl_->station.reset();
  impl_->events.close();
}

}  // namespace lab::mdns
