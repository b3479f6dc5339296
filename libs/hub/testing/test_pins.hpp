#pragma once

// Test support: one real PIN hash per test binary. Argon2 with the hub's
// parameters costs 19 MiB and noticeable time per run (more under the
// sanitizers), so tests share this one.

#include <string>
#include <string_view>

#include "hub/accounts/pin_hash.hpp"

namespace lab::hub::testing {

inline constexpr std::string_view kFixturePin = "2468-fixture";

inline const std::string& fixture_pin_hash() {
  static const std::string hash = accounts::make_pin_hash(kFixturePin);
  return hash;
}

}  // namespace lab::hub::testing
