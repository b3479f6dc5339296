#pragma once

// Forgetting what the hub remembers for PCs: their locks ("locks") and
// their internet and website rules ("web"). Each table is changed and saved
// under its own lock, "store lock" inside it. Blocking: call through the
// blocking pool.

#include <optional>
#include <span>
#include <string>

#include "hub/core/pc_rules.hpp"
#include "hub/store/database.hpp"

namespace lab::hub::pcs {

// The saved forms: device id -> {"message","blank"}, and device id ->
// {"internet_off","blocked"}, compact, in the order of the tables.
std::string write_locks(const core::LockTable& locks);
std::string write_web_rules(const core::WebTable& web);

// Forgets the remembered lock of every listed PC (of every PC when no list
// is given) and saves "locks" when that changed anything. A failed save is
// logged at warn as "could not save which PCs are locked: {}".
void set_lock_wanted(core::PcRules& rules, store::Store& store, std::optional<std::span<const std::string>> device_ids);

// Forgets the internet and website rules of the listed PCs and saves "web"
// when that changed anything. A failed save is logged at warn as "could not
// save the internet rules: {}".
void forget_web_rules(core::PcRules& rules, store::Store& store, std::span<const std::string> device_ids);

}  // namespace lab::hub::pcs
