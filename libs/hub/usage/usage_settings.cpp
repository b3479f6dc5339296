#include "hub/usage/usage_settings.hpp"

#include <exception>
#include <utility>

#include "base/async/blocking.hpp"
#include "hub/audit/audit_trail.hpp"
#include "hub/store/settings.hpp"
#include "hub/usage/report_attempt.hpp"
#include "hub/usage/usage_view.hpp"
#include "platform/os_name.hpp"

namespace lab::hub::usage {

void broadcast_usage_view(const SettingsParts& parts) {
  core::broadcast_to_consoles(parts.events, protocol::ev::Usage{.usage = usage_view(parts.store, parts.sends)});
}

std::optional<std::string> handle_set_usage_reports(const SettingsParts& parts, std::string_view actor, bool on) {
  if (on == store::usage_reports_on(parts.store)) return std::nullopt;
  if (!store::save_setting(parts.store, "usage_reports", on ? "on" : "off")) return "Could not save the setting.";
  parts.audit.record(actor, on ? "usage_reports_on" : "usage_reports_off", "PLOVEN", 0, 0, std::nullopt);
  broadcast_usage_view(parts);
  return std::nullopt;
}

boost::asio::awaitable<std::string> handle_preview_usage_report(BlockingPool& pool, ReportSourceParts sources,
                                                                const Clock& clock) {
  auto building =
      blocking(pool, [&sources, &clock] { return build_usage_preview(sources, clock.wall_ms(), platform::os_name()); });
  std::string report;
  try {
    report = co_await std::move(building);
  } catch (const std::exception&) {
    // The admin is shown an empty report.
  }
  co_return report;
}

}  // namespace lab::hub::usage
