#include "hub/store/audit.hpp"

#include <algorithm>
#include <limits>

#include "base/log.hpp"

namespace lab::hub::store {
namespace {
const log::Logger kLog{"lab_hub"};
}

std::int64_t prune_audit(Store& store, std::uint32_t retention_days, std::uint64_t now_ms) {
  const std::uint64_t span = static_cast<std::uint64_t>(retention_days) * 86'400'000ULL;
  const std::uint64_t cutoff = now_ms > span ? now_ms - span : 0;
  // The cut-off is bound as a signed 64-bit integer, so clamp it there.
  const auto bound =
      static_cast<std::int64_t>(std::min<std::uint64_t>(cutoff, std::numeric_limits<std::int64_t>::max()));
  auto removed = store.with([&](Database& db) -> Result<std::int64_t> {
    LAB_TRY(auto stmt, Statement::prepare(db, "DELETE FROM audit WHERE at < ?1"));
    LAB_CHECK(stmt.bind_int64(1, bound));
    LAB_TRY(bool row, stmt.step());
    (void)row;
    return db.changes();
  });
  if (!removed) {
    kLog.warn("could not prune the audit trail: {}", removed.error().describe());
    return 0;
  }
  if (*removed > 0) kLog.info("old audit lines removed removed={}", *removed);
  return *removed;
}

}  // namespace lab::hub::store
