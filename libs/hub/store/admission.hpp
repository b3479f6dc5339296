#pragma once

// A PC's admission to the lab in one transaction: its certificate and its
// devices row.

#include <cstdint>
#include <string_view>

#include "base/error.hpp"
#include "hub/store/database.hpp"
#include "protocol/agent.hpp"

namespace lab::hub::store {

enum class Admission : std::uint8_t {
  admitted,
  // The id has a devices row or a certificate that is not revoked: the PC
  // is in the lab already and nothing was written.
  already_in_lab,
};

// In one transaction: refuses an id already in the lab; else revokes every
// certificate of the device id, records the new one (`fingerprint`,
// `issued`, not revoked) and inserts the PC's devices row (insert_device).
// Any error rolls the whole transaction back. Blocking (takes the store lock).
[[nodiscard]] Result<Admission> record_admission(Store& store, const protocol::DeviceInfo& device,
                                                 std::string_view fingerprint, std::uint64_t issued);

}  // namespace lab::hub::store
