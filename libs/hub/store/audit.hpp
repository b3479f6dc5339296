#pragma once

// The audit table.

#include <cstdint>

#include "hub/store/database.hpp"

namespace lab::hub::store {

// Deletes audit rows older than `retention_days` before `now_ms` (cut-off 0
// when that would be negative). Logs the count removed, or a warning on an
// error; never fails its caller. Returns the number of rows removed.
std::int64_t prune_audit(Store& store, std::uint32_t retention_days, std::uint64_t now_ms);

}  // namespace lab::hub::store
