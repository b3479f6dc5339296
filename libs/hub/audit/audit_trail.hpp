#pragma once

// The audit trail: the one way to append a row, and the paged, filtered
// read behind the console's audit view.
//
// AuditTrail is the hub state's member `audit`. It takes no lock of its own;
// the store functions it calls take "store lock" for one statement or one
// transaction. Callers build their targets text (describe_targets) first
// and write their row after releasing their own locks: a caller must hold
// no lock when it records.
//
//   From a coroutine (the store work runs on the blocking pool):
//     co_await audit::record_audit(pool, state.audit, actor, "change_pin", name, 0, 0, detail);
//     audit::AuditPage page = co_await audit::read_audit(pool, state.audit, limit, offset, who, action);
//   From code already on the pool: state.audit.record(...), state.audit.read(...).

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "base/async/blocking.hpp"
#include "base/clock.hpp"
#include "hub/store/database.hpp"
#include "protocol/records.hpp"

namespace lab::hub::audit {

// A page of the audit view: newest first, and the number of rows the filter
// keeps (which may count a row appended between the two queries).
struct AuditPage {
  std::vector<protocol::AuditEntry> entries;
  std::uint32_t total = 0;
};

// Pages hold at most this many rows.
inline constexpr std::uint32_t kAuditPageMax = 1000;

class AuditTrail {
 public:
  // Both must outlive the trail (they are the hub state's).
  AuditTrail(store::Store& store, const Clock& clock) : store_(store), clock_(clock) {}

  // Appends one row: `at` is read from the clock first, then the newest
  // hash, the row's hash and the insert run in one transaction under one
  // hold of "store lock"; then an info line (target lab_hub::audit). Never
  // fails its caller: a failure leaves no row, is logged at error as "could
  // not write the audit trail: {}" and counted in write_failures().
  // Blocking.
  void record(std::string_view actor, std::string_view action, std::string_view targets, std::uint32_t sent,
              std::uint32_t ok, std::optional<std::string_view> detail);

  // One page, newest first: at most min(limit, 1000) rows after `offset`,
  // `who` and `action` normalized with filter_text. The page and the count
  // each take "store lock" once. Never fails: a failed page query logs "could
  // not read the audit trail: {}" at warn and gives no entries; a failed
  // count gives the number of entries. Blocking.
  AuditPage read(std::uint32_t limit, std::uint32_t offset, const std::optional<std::string>& who,
                 const std::optional<std::string>& action);

  // Appends that failed since the hub started.
  std::uint64_t write_failures() const noexcept { return write_failures_.load(); }

 private:
  store::Store& store_;
  const Clock& clock_;
  std::atomic<std::uint64_t> write_failures_{0};
};

// record() on the blocking pool; resumes the caller on its own executor.
boost::asio::awaitable<void> record_audit(BlockingPool& pool, AuditTrail& trail, std::string actor, std::string action,
                                          std::string targets, std::uint32_t sent, std::uint32_t ok,
                                          std::optional<std::string> detail);

// read() on the blocking pool.
boost::asio::awaitable<AuditPage> read_audit(BlockingPool& pool, AuditTrail& trail, std::uint32_t limit,
                                             std::uint32_t offset, std::optional<std::string> who,
                                             std::optional<std::string> action);

}  // namespace lab::hub::audit
