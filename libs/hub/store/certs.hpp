#pragma once

// The certs table: every PC certificate the lab CA issued, by fingerprint.

#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "hub/store/database.hpp"

namespace lab::hub::store {

// The device id of the current certificate with this fingerprint: a certs
// row that is not revoked. None for an unknown or revoked certificate.
// Blocking (takes the store lock).
[[nodiscard]] Result<std::optional<std::string>> device_of_cert(Store& store, std::string_view fingerprint);

}  // namespace lab::hub::store
