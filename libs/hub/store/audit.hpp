#pragma once

// The audit table: the hash-chained record of what people and the hub did.
// Blocking functions; each holds the store lock for one statement or, for
// the append, one transaction. Coroutines call them through the blocking
// pool, and only through the audit trail (audit/audit_trail.hpp).

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "hub/store/database.hpp"
#include "protocol/records.hpp"

namespace lab::hub::store {

// The columns a writer gives; `id`, `prev_hash` and `hash` come with the append.
struct AuditRow {
  std::uint64_t at = 0;  // ms since the Unix epoch, from the hub clock
  std::string actor;     // "Ann (admin)", "Login" or "PLOVEN Lab"
  std::string action;
  std::string targets;
  std::uint32_t sent = 0;
  std::uint32_t ok = 0;
  std::optional<std::string> detail;
  bool operator==(const AuditRow&) const = default;
};

// Gives a row's hash from the previous row's hash ("genesis" for the first).
using AuditHasher = std::function<std::string(std::string_view prev)>;

// In one transaction (BEGIN DEFERRED) under one hold of the store lock:
// reads the newest row's hash, hashes the row with `hash_of`, inserts it and
// commits. Returns the new row's id. On any error the transaction is rolled
// back and no row is left.
[[nodiscard]] Result<std::int64_t> append_audit(Store& store, const AuditRow& row, const AuditHasher& hash_of);

// The filter of the audit view: `who` keeps the rows whose actor begins with
// `who` followed by " (" (an account's rows, exact and case-sensitive);
// `action` keeps one action name. None filters nothing.
struct AuditQuery {
  std::optional<std::string> who;
  std::optional<std::string> action;
};

// One page, newest first: at most `limit` rows (the caller caps it) after
// skipping `offset`.
[[nodiscard]] Result<std::vector<protocol::AuditEntry>> read_audit_page(Store& store, const AuditQuery& query,
                                                                        std::uint32_t limit, std::uint32_t offset);

// The number of rows the filter keeps, as an unsigned 32-bit count.
[[nodiscard]] Result<std::uint32_t> count_audit(Store& store, const AuditQuery& query);

// Reads the eight columns id, at, actor, action, targets, sent, ok, detail
// of the statement's current row; fails when one does not read as its type.
[[nodiscard]] Result<protocol::AuditEntry> read_audit_row(const Statement& row);

// Deletes audit rows older than `retention_days` before `now_ms` (cut-off 0
// when that would be negative). Logs the count removed, or a warning on an
// error; never fails its caller. Returns the number of rows removed.
std::int64_t prune_audit(Store& store, std::uint32_t retention_days, std::uint64_t now_ms);

}  // namespace lab::hub::store
