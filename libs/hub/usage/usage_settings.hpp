#pragma once

// The admins' usage-report settings: turning reports on and off, the view
// of the last report, and the preview.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "base/clock.hpp"
#include "hub/core/events.hpp"
#include "hub/usage/usage_report.hpp"

namespace lab::hub::audit {
class AuditTrail;
}
namespace lab {
class BlockingPool;
}  // namespace lab
namespace lab::hub::store {
class Store;
}

namespace lab::hub::usage {

// What the settings read and change.
struct SettingsParts {
  store::Store& store;
  audit::AuditTrail& audit;
  core::EventBroadcast& events;
  bool sends;  // the hub has a report address
};

// Sends the event `usage` with a fresh usage_view to every console (the
// relay passes it to admins only). Takes "store lock" for the reads.
// Blocking.
void broadcast_usage_view(const SettingsParts& parts);

// Turns reports on or off for `actor` (the audit actor text). Nothing at
// all when they are so already; otherwise saves the setting (failing with
// "Could not save the setting."), writes the audit row "usage_reports_on"
// or "usage_reports_off" with targets "PLOVEN" and broadcasts the view.
// Blocking.
std::optional<std::string> handle_set_usage_reports(const SettingsParts& parts, std::string_view actor, bool on);

// The preview built on the blocking pool; the empty text when building it
// failed.
boost::asio::awaitable<std::string> handle_preview_usage_report(BlockingPool& pool, ReportSourceParts sources,
                                                                const Clock& clock);

}  // namespace lab::hub::usage
