#pragma once

// The certs table: every PC certificate the lab CA issued, by fingerprint.

#include <cstdint>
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

// Revokes every current certs row of `device_id` but the one of
// `fingerprint`; the number of rows revoked. Blocking (store lock).
[[nodiscard]] Result<std::int64_t> retire_other_certs(Store& store, std::string_view device_id,
                                                      std::string_view fingerprint);

// The `issued` time (ms) of the current certs row of `fingerprint`; none
// when there is no such row. Blocking (store lock).
[[nodiscard]] Result<std::optional<std::uint64_t>> cert_issued_at(Store& store, std::string_view fingerprint);

// Adds the renewed certificate's row (`new_fingerprint`, `device_id`,
// `issued`) in one statement, only while the presented certificate's row
// for this device is current; false when no row was added. Blocking
// (store lock).
[[nodiscard]] Result<bool> insert_renewed_cert(Store& store, std::string_view presented, std::string_view device_id,
                                               std::string_view new_fingerprint, std::uint64_t issued);

}  // namespace lab::hub::store
