#pragma once

// The users table: the lab's accounts.

#include <cstdint>

#include "base/error.hpp"
#include "hub/store/database.hpp"

namespace lab::hub::store {

// The number of accounts.
[[nodiscard]] Result<std::int64_t> count_users(Store& store);

}  // namespace lab::hub::store
