#pragma once

// hub.db's schema and its migration ladder.

#include <cstdint>

#include "base/error.hpp"
#include "hub/store/database.hpp"

namespace lab::hub::store {

// The schema version this hub writes; hub.db keeps it in user_version.
inline constexpr std::int32_t kSchemaVersion = 7;

// Applies the journal settings (WAL, synchronous NORMAL) and runs the
// migration ladder from the stored user_version up to kSchemaVersion. Each
// step runs in one transaction together with its user_version write, so an
// interrupted step leaves the previous version intact. A database newer than
// kSchemaVersion is used as it is, with a warning in the log.
[[nodiscard]] Result<> open_database(Database& db);

// Reads user_version.
[[nodiscard]] Result<std::int32_t> schema_version(Database& db);

}  // namespace lab::hub::store
