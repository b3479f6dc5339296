/*
 * Hands work from the callers' threads to a ResponderEngine that a Station runs. Checks that can
 * fail are made before the hand-over, so callers get those errors at once, and shut_down_ turns
 * away later registrations and withdrawals.
 */
#include "mdns/responder.hpp"

#include <utility>

#include "mdns/internal/station.hpp"

namespace lab::mdns {

Responder::Responder(std::unique_ptr<detail::Station> station, std::vector<boost::asio::ip::address> addresses)
    : station_(std::move(station)), addresses_(std::move(addresses)) {}

Result<std::unique_ptr<Responder>> Responder::start(const Options& options) {
  LAB_TRY(auto plan, plan_interfaces(options), "start the mDNS responder");
  auto engine = std::make_unique<ResponderEngine>(plan.addresses, options.port);
  LAB_TRY(auto station, detail::Station::start(options, plan, std::move(engine), {}), "start the mDNS responder");
  // The addresses are moved only here, after the engine and the station have used the plan. The
  // private constructor rules out make_unique.
  return std::unique_ptr<Responder>(new Responder(std::move(station), std::move(plan.addresses)));
}

Result<std::string> Responder::register_service(const ServiceEntry& service) {
  if (shut_down_) return fail(Errc::closed, "the mDNS responder has shut down");
  LAB_TRY(auto checked, check_service(service));
  // The task runs later, so it captures its own copy of the service. The cast holds because
  // start() gives the station a ResponderEngine.
  station_->post([service](Engine& engine, TimePoint now) {
    // Checked above, so it cannot fail here.
    (void)static_cast<ResponderEngine&>(engine).register_service(service, now);
  });
  return name_text(checked.full_name);
}

Result<> Responder::unregister(std::string full_name) {
  if (shut_down_) return fail(Errc::closed, "the mDNS responder has shut down");
  station_->post([full_name = std::move(full_name)](Engine& engine, TimePoint now) {
    static_cast<ResponderEngine&>(engine).unregister(full_name, now);
  });
  return {};
}

void Responder::shutdown() {
  // The exchange lets only the first call post the goodbyes.
  if (shut_down_.exchange(true)) return;
  station_->post([](Engine& engine, TimePoint now) { static_cast<ResponderEngine&>(engine).shutdown(now); },
                 /*stop_after=*/true);
}

bool Responder::wait_stopped(std::chrono::milliseconds limit) {
  return station_->wait_stopped(limit);
}

// Defaulted here, where Station is a complete type, as unique_ptr needs to delete it.
Responder::~Responder() = default;

}  // namespace lab::mdns
