/*
 * Decides whether a usage report is due, then builds, signs and posts it and writes the outcome to
 * the settings table. send_usage_report drives the rest: report_due gates the attempt, the running
 * flag admits one at a time, prepare makes the body and signature, and record_accepted or
 * record_failed stores the result. Store access and signing go to the blocking pool, while the
 * coroutine itself only awaits. The usage_sent_at written after an accepted report is what
 * report_due measures the next gap from, so a failed attempt leaves the report due.
 */
#include "hub/usage/report_attempt.hpp"

#include <openssl/evp.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <limits>
#include <span>
#include <utility>

#include "base/async/blocking.hpp"
#include "base/log.hpp"
#include "hub/core/config.hpp"
#include "hub/store/settings.hpp"
#include "hub/store/usage_days.hpp"
#include "hub/usage/usage_settings.hpp"
#include "hub/usage/usage_view.hpp"
#include "platform/os_name.hpp"
#include "security/lab_ca.hpp"

namespace lab::hub::usage {
namespace {

namespace asio = boost::asio;
const log::Logger kLog{"lab_hub::usage"};

std::string base64(std::span<const std::uint8_t> bytes) {
  // EVP_EncodeBlock writes a closing NUL after the text, hence the extra byte: 4 input bytes need
  // 4 * 2 + 1 = 9, and the resize below trims them to 8.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int size =
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes.data(), static_cast<int>(bytes.size()));
  out.resize(size < 0 ? 0 : static_cast<std::size_t>(size));
  return out;
}

// Gives report_running back on every way out of an attempt, a fault
// inside it included.
class RunningFlag {
 public:
  // Construct it only after winning the exchange on the flag, since its destructor clears the flag
  // whoever set it.
  explicit RunningFlag(std::atomic<bool>& flag) : flag_(flag) {}
  ~RunningFlag() { flag_.store(false); }
  RunningFlag(const RunningFlag&) = delete;
  RunningFlag& operator=(const RunningFlag&) = delete;

 private:
  std::atomic<bool>& flag_;
};

// The report as it is sent, and what the outcome records.
struct Prepared {
  std::optional<std::string> newest_day;
  // Counts the days in the report, which can be 0 even when newest_day is set.
  std::size_t days = 0;
  std::string body;
  std::optional<std::string> signature;  // Base64; none when the key cannot sign
};

Prepared prepare(const ReportSourceParts& sources, const security::LabCa& ca, std::uint64_t sent_at) {
  Prepared prepared;
  if (auto unsent = read_usage_days(sources.store, sent_at); !unsent.empty()) prepared.newest_day = unsent.back().day;
  const UsageReport report = build_usage_report(sources, sent_at, platform::os_name());
  prepared.days = report.days.size();
  prepared.body = write_report(report);
  // The signature covers these exact bytes, so the body must be posted unchanged.
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(prepared.body.data());
  if (auto signature = security::sign_with_lab_key(ca, std::span(bytes, prepared.body.size())))
    prepared.signature = base64(*signature);
  return prepared;
}

void record_accepted(store::Store& store, const Prepared& prepared, std::uint64_t sent_at) {
  // Each write is best effort: a failure leaves the next attempt to try.
  if (prepared.newest_day) (void)store::save_setting(store, "usage_sent_day", *prepared.newest_day);
  (void)store::save_setting(store, "usage_sent_at", std::to_string(sent_at));
  (void)store::save_setting(store, "usage_error", "");
  // Runs only after acceptance, so days that have not been reported are not dropped by a failed
  // attempt.
  const std::string cutoff = days_before(sent_at, kKeepDays);
  if (!cutoff.empty()) (void)store::delete_usage_days_before(store, cutoff);
  kLog.info("usage report sent to PLOVEN days={}", prepared.days);
}

void record_failed(store::Store& store, const std::string& outcome) {
  (void)store::save_setting(store, "usage_error", outcome);
  kLog.warn("usage report not sent: {}", outcome);
}

}  // namespace

bool report_due(store::Store& store, const core::HubConfig& config, std::uint64_t now_ms) {
  if (!config.report_url || !store::usage_reports_on(store)) return false;
  std::optional<std::uint64_t> sent_at;
  if (auto text = store::read_setting_of(store, "usage_sent_at")) sent_at = read_sent_at(*text);
  // A missing and an unreadable usage_sent_at both count as never sent, and then one unsent day is
  // enough.
  if (!sent_at) return !read_usage_days(store, now_ms).empty();
  const auto gap = static_cast<std::uint64_t>(std::chrono::milliseconds(config.report_min_gap).count());
  // Keeps the sum below from wrapping round to a small number, which would make the report due at
  // once.
  if (*sent_at > std::numeric_limits<std::uint64_t>::max() - gap) return false;
  return now_ms >= *sent_at + gap;
}

// Subtracts on the calendar rather than in milliseconds, so a change to or from summer time cannot
// shift the date. From 2024-03-12, 120 days back gives 2023-11-13.
std::string days_before(std::uint64_t ms, int days) {
  const auto seconds = static_cast<std::time_t>(ms / 1000);
  std::tm local{};
  if (::localtime_r(&seconds, &local) == nullptr) return {};
  const std::chrono::year_month_day today{std::chrono::year(local.tm_year + 1900),
                                          std::chrono::month(static_cast<unsigned>(local.tm_mon + 1)),
                                          std::chrono::day(static_cast<unsigned>(local.tm_mday))};
  const std::chrono::year_month_day cutoff{std::chrono::sys_days(today) - std::chrono::days(days)};
  // Four-digit years keep the text at ten characters, which also fits the buffer.
  if (!cutoff.ok() || static_cast<int>(cutoff.year()) < 0 || static_cast<int>(cutoff.year()) > 9999) return {};
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(cutoff.year()),
                static_cast<unsigned>(cutoff.month()), static_cast<unsigned>(cutoff.day()));
  return text;
}

asio::awaitable<void> send_usage_report(Kept<ReportParts> kept, std::shared_ptr<BlockingPool> pool, ReportPost post) {
  const ReportParts& parts = *kept;
  const std::uint64_t now = parts.clock.wall_ms();
  auto checking = blocking(*pool, [&parts, now] { return report_due(parts.sources.store, parts.config, now); });
  if (!co_await std::move(checking)) co_return;
  // Exchange tests and sets in one step, so of two attempts that pass the check together only one
  // goes on.
  if (parts.running.exchange(true)) co_return;
  RunningFlag running(parts.running);

  // One reading serves both the report and usage_sent_at, so the two agree.
  const std::uint64_t sent_at = parts.clock.wall_ms();
  auto preparing = blocking(*pool, [&parts, sent_at] { return prepare(parts.sources, parts.ca, sent_at); });
  const Prepared prepared = co_await std::move(preparing);

  std::optional<std::string> outcome;
  if (!prepared.signature) {
    outcome = std::string(kCannotSignText);
  } else {
    // The address is present here, because report_due returns false without one.
    ReportRequest request{.url = *parts.config.report_url,
                          .headers = {{"content-type", "application/json"},
                                      {"user-agent", std::string(kUserAgent)},
                                      {"x-lab-cert", base64(parts.ca.cert_der)},
                                      {"x-lab-signature", *prepared.signature}},
                          .body = prepared.body};
    auto posting = post(std::move(request));
    const Result<unsigned> answer = co_await std::move(posting);
    if (answer && *answer >= 200 && *answer <= 299) {
      // accepted
    } else if (answer) {
      kLog.warn("PLOVEN's server refused the usage report status={}", *answer);
      outcome = std::string(kRefusedText);
    } else if (answer.error().code() == Errc::timeout) {
      kLog.warn("usage report: {}", answer.error().describe());
      outcome = std::string(kNoAnswerText);
    } else if (answer.error().code() == Errc::internal) {
      // Not logged here, since record_failed logs the same text.
      outcome = answer.error().describe();
    } else {
      kLog.warn("usage report: {}", answer.error().describe());
      outcome = std::string(kNoConnectionText);
    }
  }

  // The references stay valid because this coroutine's frame waits for the work to finish.
  auto recording = blocking(*pool, [&parts, &prepared, &outcome, sent_at] {
    if (outcome) {
      record_failed(parts.sources.store, *outcome);
    } else {
      record_accepted(parts.sources.store, prepared, sent_at);
    }
    // Comes after the writes, so that the view is made from the new settings.
    broadcast_usage_view(parts.settings);
  });
  co_await std::move(recording);
}

}  // namespace lab::hub::usage
