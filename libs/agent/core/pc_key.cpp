/*
 * Hands the device id on to the security library, which does everything.
 */
#include "agent/core/pc_key.hpp"

namespace lab::agent::core {

security::SecurityResult<security::KeyAndRequest> new_pc_key_and_request(std::string_view device_id) {
  return security::new_key_and_request(device_id);
}

}  // namespace lab::agent::core
