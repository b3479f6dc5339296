#include "hub/store/audit.hpp"

#include <algorithm>
#include <limits>

#include "base/log.hpp"

namespace lab::hub::store {
namespace {

const log::Logger kLog{"lab_hub"};

// Times are bound as signed 64-bit integers.
std::int64_t as_bound(std::uint64_t ms) {
  return static_cast<std::int64_t>(std::min<std::uint64_t>(ms, std::numeric_limits<std::int64_t>::max()));
}

// Reads the newest hash, hashes and inserts, inside append_audit's
// transaction. Each statement is reset before the next runs.
Result<std::int64_t> append_in_transaction(Database& db, const AuditRow& row, const AuditHasher& hash_of) {
  std::string prev = "genesis";
  {
    LAB_TRY(auto newest, Statement::cached(db, "SELECT hash FROM audit ORDER BY id DESC LIMIT 1"),
            "read the newest hash");
    LAB_TRY(bool found, newest.step(), "read the newest hash");
    if (found) {
      auto hash = newest.text(0);
      if (!hash) return fail(Errc::storage, "the newest hash does not read");
      prev = std::move(*hash);
    }
  }
  const std::string hash = hash_of(prev);
  LAB_TRY(auto insert,
          Statement::cached(db,
                            "INSERT INTO audit (at, actor, action, targets, sent, ok, detail, prev_hash, hash) "
                            "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)"),
          "insert the row");
  LAB_CHECK(insert.bind_int64(1, as_bound(row.at)));
  LAB_CHECK(insert.bind_text(2, row.actor));
  LAB_CHECK(insert.bind_text(3, row.action));
  LAB_CHECK(insert.bind_text(4, row.targets));
  LAB_CHECK(insert.bind_int64(5, row.sent));
  LAB_CHECK(insert.bind_int64(6, row.ok));
  LAB_CHECK(row.detail ? insert.bind_text(7, *row.detail) : insert.bind_null(7));
  LAB_CHECK(insert.bind_text(8, prev));
  LAB_CHECK(insert.bind_text(9, hash));
  LAB_TRY(bool stepped, insert.step(), "insert the row");
  (void)stepped;
  return db.last_insert_rowid();
}

// Shared by the page and the count: ?1 who, ?2 action.
constexpr std::string_view kFilter =
    " WHERE (?1 IS NULL OR substr(actor, 1, length(?1) + 2) = ?1 || ' (')"
    " AND (?2 IS NULL OR action = ?2)";

Result<> bind_query(Statement& stmt, const AuditQuery& query) {
  LAB_CHECK(query.who ? stmt.bind_text(1, *query.who) : stmt.bind_null(1));
  LAB_CHECK(query.action ? stmt.bind_text(2, *query.action) : stmt.bind_null(2));
  return {};
}

const std::string kPageSql = "SELECT id, at, actor, action, targets, sent, ok, detail FROM audit" +
                             std::string(kFilter) + " ORDER BY id DESC LIMIT ?3 OFFSET ?4";
const std::string kCountSql = "SELECT COUNT(*) FROM audit" + std::string(kFilter);

}  // namespace

Result<std::int64_t> append_audit(Store& store, const AuditRow& row, const AuditHasher& hash_of) {
  return store.with([&](Database& db) -> Result<std::int64_t> {
    LAB_CHECK(db.exec("BEGIN DEFERRED"), "begin");
    auto id = append_in_transaction(db, row, hash_of);
    if (!id) {
      (void)db.exec("ROLLBACK");
      return id;
    }
    if (auto committed = db.exec("COMMIT"); !committed) {
      (void)db.exec("ROLLBACK");
      return std::unexpected(std::move(committed).error().with("commit"));
    }
    return id;
  });
}

Result<protocol::AuditEntry> read_audit_row(const Statement& row) {
  auto id = row.uint64(0);
  auto at = row.uint64(1);
  auto actor = row.text(2);
  auto action = row.text(3);
  auto targets = row.text(4);
  auto sent = row.uint32(5);
  auto ok = row.uint32(6);
  auto detail = row.text(7);
  if (!id || !at || !actor || !action || !targets || !sent || !ok || (!row.is_null(7) && !detail)) {
    return fail(Errc::storage, "an audit row does not read");
  }
  return protocol::AuditEntry{*id,   *at, std::move(*actor), std::move(*action), std::move(*targets),
                              *sent, *ok, std::move(detail)};
}

Result<std::vector<protocol::AuditEntry>> read_audit_page(Store& store, const AuditQuery& query, std::uint32_t limit,
                                                          std::uint32_t offset) {
  return store.with([&](Database& db) -> Result<std::vector<protocol::AuditEntry>> {
    LAB_TRY(auto stmt, Statement::cached(db, kPageSql));
    LAB_CHECK(bind_query(stmt, query));
    LAB_CHECK(stmt.bind_int64(3, limit));
    LAB_CHECK(stmt.bind_int64(4, offset));
    std::vector<protocol::AuditEntry> entries;
    for (;;) {
      LAB_TRY(bool row, stmt.step());
      if (!row) return entries;
      LAB_TRY(auto entry, read_audit_row(stmt));
      entries.push_back(std::move(entry));
    }
  });
}

Result<std::uint32_t> count_audit(Store& store, const AuditQuery& query) {
  return store.with([&](Database& db) -> Result<std::uint32_t> {
    LAB_TRY(auto stmt, Statement::cached(db, kCountSql));
    LAB_CHECK(bind_query(stmt, query));
    LAB_TRY(bool row, stmt.step());
    auto count = row ? stmt.uint32(0) : std::nullopt;
    if (!count) return fail(Errc::storage, "the audit count does not read as an unsigned 32-bit number");
    return *count;
  });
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
