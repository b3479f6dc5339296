/*
 * Appends audit rows to the hash chain and reads them back in pages, turning store errors into log
 * lines so that callers never have to handle them. The two coroutines run the same blocking
 * methods on the pool and hold the arguments until the work is done.
 */
#include "hub/audit/audit_trail.hpp"

#include <algorithm>
#include <utility>

#include "base/log.hpp"
#include "hub/audit/audit_filter.hpp"
#include "hub/audit/audit_row.hpp"
#include "hub/store/audit.hpp"

namespace lab::hub::audit {
namespace {

const log::Logger kLog{"lab_hub::audit"};

}  // namespace

void AuditTrail::record(std::string_view actor, std::string_view action, std::string_view targets, std::uint32_t sent,
                        std::uint32_t ok, std::optional<std::string_view> detail) {
  // Read before waiting for the store: under contention `at` need not grow with `id`.
  AuditRow row{.at = clock_.wall_ms(),
               .actor = std::string(actor),
               .action = std::string(action),
               .targets = std::string(targets),
               .sent = sent,
               .ok = ok,
               .detail = detail ? std::optional<std::string>(*detail) : std::nullopt};
  // The previous hash is known only inside the append's transaction, so the hash is computed in a
  // callback there. Reading it earlier would let two writers chain to the same row.
  auto appended = store::append_audit(store_, row, [&row](std::string_view prev) { return audit_hash(prev, row); });
  if (!appended) {
    ++write_failures_;
    kLog.error("could not write the audit trail: {}", appended.error().describe());
    return;
  }
  kLog.info("audit actor={} action={} targets={} sent={} ok={}", row.actor, row.action, row.targets, row.sent, row.ok);
}

AuditPage AuditTrail::read(std::uint32_t limit, std::uint32_t offset, const std::optional<std::string>& who,
                           const std::optional<std::string>& action) {
  const store::AuditQuery query{filter_text(who), filter_text(action)};
  AuditPage page;
  // A limit of 5000 becomes 1000; a limit of 0 stays 0 and gives no rows, yet the count below
  // still runs.
  auto entries = store::read_audit_page(store_, query, std::min(limit, kAuditPageMax), offset);
  if (entries) {
    page.entries = std::move(*entries);
  } else {
    kLog.warn("could not read the audit trail: {}", entries.error().describe());
  }
  // Runs even after a failed page, so the total can be above zero while the page is empty.
  auto total = store::count_audit(store_, query);
  page.total = total ? *total : static_cast<std::uint32_t>(page.entries.size());
  return page;
}

boost::asio::awaitable<void> record_audit(BlockingPool& pool, AuditTrail& trail, std::string actor, std::string action,
                                          std::string targets, std::uint32_t sent, std::uint32_t ok,
                                          std::optional<std::string> detail) {
  // The lambda refers to the parameters in this coroutine's frame, so the work must be awaited
  // before the frame ends. The strings are taken by value because the caller's own may be gone
  // when the coroutine first runs.
  auto recording = blocking(pool, [&] {
    trail.record(actor, action, targets, sent, ok, detail ? std::optional<std::string_view>(*detail) : std::nullopt);
  });
  co_await std::move(recording);
}

boost::asio::awaitable<AuditPage> read_audit(BlockingPool& pool, AuditTrail& trail, std::uint32_t limit,
                                             std::uint32_t offset, std::optional<std::string> who,
                                             std::optional<std::string> action) {
  auto reading = blocking(pool, [&] { return trail.read(limit, offset, who, action); });
  co_return co_await std::move(reading);
}

}  // namespace lab::hub::audit
