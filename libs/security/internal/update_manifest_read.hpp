#pragma once

// Reading an update's manifest once its signature has verified. Private to
// libs/security; its fuzz target calls it directly, so that the reader runs
// on every input without signing each one first.

#include <string_view>

#include "security/update.hpp"

namespace lab::security::detail {

// Reads the manifest's JSON and makes its checks in order; fails with
// BadManifest as verify_update_manifest does. Only for a manifest whose
// signature verify_update_manifest has checked: it trusts the bytes.
[[nodiscard]] UpdateResult<Manifest> read_signed_manifest(std::string_view manifest);

}  // namespace lab::security::detail
