#pragma once

// The signed agent update the hub offers to its PCs, held under
// "update lock" and shared read-only: a task that uses it keeps its own
// reference, so a later scan never changes an update on its way.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "protocol/console.hpp"
#include "security/update.hpp"

namespace lab::hub::updates {

struct OfferedUpdate {
  security::Manifest manifest;  // the checked manifest
  std::string manifest_text;    // the manifest file's text exactly as read
  std::string signature;        // the signature file's text, trimmed
  std::filesystem::path package;
  // True when the maker's release key alone verifies the manifest.
  bool ploven = false;
};

// The offer as consoles see it.
protocol::UpdateOffer update_offer_view(const OfferedUpdate& offer);

// The `update` event for one console: the offer (or null) and the updates
// folder's path (or null when the hub has none); `request_id` is the
// answered check_update's, none for the event an admin gets at login.
protocol::ev::Update update_event(std::optional<std::string> request_id,
                                  const std::shared_ptr<const OfferedUpdate>& offer,
                                  const std::optional<std::filesystem::path>& updates_folder);

}  // namespace lab::hub::updates
