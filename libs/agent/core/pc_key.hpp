#pragma once

#include <string_view>

#include "security/pc_request.hpp"

namespace lab::agent::core {

// The PC's new credentials request, made when it pairs and when the hub asks
// for a renewal: a fresh ECDSA P-256 key (PKCS#8 PEM) and a certificate
// request whose subject is the single common name `device_id`, signed with
// ECDSA-SHA256. Fails with Cert (the text of the lab PKI).
[[nodiscard]] security::SecurityResult<security::KeyAndRequest> new_pc_key_and_request(std::string_view device_id);

}  // namespace lab::agent::core
