#pragma once

// The scan of the updates folder that decides which signed agent update the
// hub offers to its PCs.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "hub/core/update_offer.hpp"

namespace lab::hub::updates {

// The keys an update may be signed with: the maker's release key first,
// then the hub's extra keys.
struct UpdateKeys {
  std::string release;
  std::vector<std::string> extra;
};

// Scans `folder` (none: no offer) and makes the result the offer in
// `offer`, which also returns it; none clears the offer. An update is three
// files: "*.manifest.json", its signature "*.manifest.json.sig", and the
// package the manifest names; each manifest is judged alone, and a file
// that is unreadable or fails its check is skipped with a warning (target
// lab_hub::updates, field `file`). The highest version wins; between equal
// versions the first listed. `ploven` says the release key alone verifies
// it. An offer that differs from the one held before is logged as
// "student-PC update on offer". Reads whole files: blocking.
std::shared_ptr<const core::OfferedUpdate> find_update_offer(core::UpdateOffer& offer,
                                                             const std::optional<std::filesystem::path>& folder,
                                                             const UpdateKeys& keys);

}  // namespace lab::hub::updates
