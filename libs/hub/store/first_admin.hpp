#pragma once

// The lab's first account, made at setup.

#include <cstdint>
#include <string_view>

#include "base/error.hpp"
#include "hub/store/database.hpp"

namespace lab::hub::store {

// Inserts an admin account only while the users table is empty, as one
// statement under the store lock, so that two setups at the same moment
// make one admin. True when this call made it; false when an account
// existed already (nothing is written then).
[[nodiscard]] Result<bool> insert_first_admin(Store& store, std::string_view name, std::string_view pin_hash,
                                              std::uint64_t created);

}  // namespace lab::hub::store
