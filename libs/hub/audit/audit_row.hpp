#pragma once

// One row of the audit trail as the hub writes it, and the hash chain over
// the rows. Pure functions: no lock, no store.

#include <string>
#include <string_view>

#include "hub/store/audit.hpp"

namespace lab::hub::audit {

// The columns a writer gives (at, actor, action, targets, sent, ok, detail).
using store::AuditRow;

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
