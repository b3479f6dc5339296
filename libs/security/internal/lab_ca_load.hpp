#pragma once

// Loading the lab CA from the texts of its files. Private to libs/security.

#include <string_view>

#include "security/lab_ca.hpp"
#include "security/security_error.hpp"

namespace lab::security::detail {

// load_lab_ca for texts read from files: a key text without a well-formed
// PEM block names `key_file` in its error ("PEM error: /data/ca.key: missing
// BEGIN tag"), so the message does not seem to be about the certificate.
[[nodiscard]] SecurityResult<LabCa> load_lab_ca_from_files(std::string_view cert_text, std::string_view key_text,
                                                           std::string_view key_file);

}  // namespace lab::security::detail
