#pragma once

// One attempt to send the usage report, started every hour by the usage
// sampler. It does nothing unless reports are on, the hub has a report
// address and a report is due; then it builds, signs and POSTs the report
// and records the outcome for the admins.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "base/async/kept.hpp"
#include "base/clock.hpp"
#include "base/version.hpp"
#include "hub/usage/report_post.hpp"
#include "hub/usage/usage_report.hpp"
#include "hub/usage/usage_settings.hpp"
#include "security/lab_ca.hpp"

namespace lab {
class BlockingPool;
}  // namespace lab
namespace lab::hub::core {
struct HubConfig;
}  // namespace lab::hub::core
namespace lab::hub::store {
class Store;
}

namespace lab::hub::usage {

// What usage_error holds after each kind of failed attempt.
inline constexpr std::string_view kRefusedText =
    "PLOVEN's server refused the report. PLOVEN Lab tries again every hour.";
inline constexpr std::string_view kNoAnswerText = "PLOVEN's server did not answer. PLOVEN Lab tries again every hour.";
inline constexpr std::string_view kNoConnectionText = "No internet connection. PLOVEN Lab tries again every hour.";
inline constexpr std::string_view kCannotSignText = "the lab CA key cannot sign";
inline constexpr std::string_view kUserAgent = "PLOVEN-Lab/" LAB_VERSION;
// Stored days older than this many days go after an accepted report.
inline constexpr int kKeepDays = 120;

// Whether an attempt at `now_ms` goes past its checks (reports on, a report
// address, and either never sent with an unsent finished day stored, or
// report_min_gap passed since the last accepted report). Blocking.
bool report_due(store::Store& store, const core::HubConfig& config, std::uint64_t now_ms);

// The local date `days` days before the local date of `ms`, "%Y-%m-%d";
// empty when it cannot be formed.
std::string days_before(std::uint64_t ms, int days);

// What a report attempt reads and changes.
struct ReportParts {
  const core::HubConfig& config;
  const Clock& clock;
  const security::LabCa& ca;
  ReportSourceParts sources;
  SettingsParts settings;
  // True while an attempt is past its checks: at most one runs.
  std::atomic<bool>& running;
};

// One report attempt (a task of its own). A check that ends it leaves no
// trace; past them it runs alone (report_running, given back on every way
// out), POSTs the signed report through `post` with no lock held, records
// the outcome in the settings, logs it (target lab_hub::usage) and
// broadcasts the usage view. Blocking work runs on `pool`.
boost::asio::awaitable<void> send_usage_report(Kept<ReportParts> parts, std::shared_ptr<BlockingPool> pool,
                                               ReportPost post);

}  // namespace lab::hub::usage
