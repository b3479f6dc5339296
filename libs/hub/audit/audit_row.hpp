#pragma once

// One row of the audit trail as the hub writes it, and the hash chain over
// the rows. Pure functions: no lock, no store.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace lab::hub::audit {

// The columns a writer gives; `id`, `prev_hash` and `hash` come from the
// store when the row is appended.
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

// The `prev_hash` of the first row ever written.
inline constexpr std::string_view kGenesis = "genesis";

// The text a row's hash is taken over: the compact JSON array
//   [prev,at,actor,action,targets,sent,ok,detail]
// with no white space; integers in plain decimal; strings with ", \ and
// U+0000..U+001F escaped (\b \f \n \r \t by name, the rest as \u00xx in
// lower-case hex) and everything else, "/", U+007F and non-ASCII included,
// as its own UTF-8 bytes; an absent detail is the bare word null. The hashes
// of stored rows depend on these exact bytes.
std::string audit_hash_input(std::string_view prev, const AuditRow& row);

// SHA-256 of audit_hash_input as 64 lower-case hex digits.
std::string audit_hash(std::string_view prev, const AuditRow& row);

}  // namespace lab::hub::audit
