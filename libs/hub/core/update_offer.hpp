#pragma once

// The signed agent update the hub offers to its PCs. The offer is shared
// read-only: a task that uses it keeps its own reference, so a later scan
// of the updates folder never changes an update on its way.

#include <filesystem>
#include <memory>
#include <string>
#include <utility>

#include "base/named_lock.hpp"
#include "hub/core/lock_order.hpp"
#include "security/update.hpp"

namespace lab::hub::core {

struct OfferedUpdate {
  security::Manifest manifest;  // the checked manifest
  std::string manifest_text;    // the manifest file's text exactly as read
  std::string signature;        // the signature file's text, trimmed
  std::filesystem::path package;
  // True when the maker's release key alone verifies the manifest.
  bool ploven = false;
};

// The offer behind the "update lock"; none until a scan finds one. Every
// member takes the lock and gives it back before it returns.
class UpdateOffer {
 public:
  std::shared_ptr<const OfferedUpdate> current() const { return *offer_.lock(); }
  // Puts `offer` in place (none clears it) and gives the one held before.
  std::shared_ptr<const OfferedUpdate> replace(std::shared_ptr<const OfferedUpdate> offer) {
    auto held = offer_.lock();
    return std::exchange(*held, std::move(offer));
  }

 private:
  mutable NamedLock<std::shared_ptr<const OfferedUpdate>> offer_{"update lock", HubLock::update};
};

}  // namespace lab::hub::core
