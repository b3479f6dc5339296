#pragma once

// What the hub remembers for PCs so that it can give it again when a PC
// comes back without it: their locks ("locks") and their internet and
// website rules ("web"). Each table is changed and saved under its own
// lock, "store lock" inside it; a failed save is logged and the table in
// memory keeps the change, for the next save to write. The changing
// functions are blocking: call them through the blocking pool.

#include <optional>
#include <span>
#include <string>

#include "hub/core/pc_rules.hpp"
#include "hub/store/database.hpp"
#include "protocol/actions.hpp"

namespace lab::hub::pcs {

// The saved forms: device id -> {"message","blank"}, and device id ->
// {"internet_off","blocked"}, compact, in the order of the tables.
std::string write_locks(const core::LockTable& locks);
std::string write_web_rules(const core::WebTable& web);

// Remembers `lock` for every PC that acknowledged it and saves "locks";
// nothing when none did. A failed save is logged at warn as "could not save
// which PCs are locked: {}".
void remember_locks(core::PcRules& rules, store::Store& store, std::span<const std::string> acknowledged,
                    const core::LockWanted& lock);

// Forgets the remembered lock of every listed PC (of every PC when no list
// is given) and saves "locks" when that changed anything. A failed save is
// logged at warn as "could not save which PCs are locked: {}".
void set_lock_wanted(core::PcRules& rules, store::Store& store, std::optional<std::span<const std::string>> device_ids);

// The website rules after an internet or block_sites command (any other
// action changes nothing): the PCs that acknowledged take the rule; a
// command for all online PCs that turns the internet on, or allows every
// website, first clears that rule of every PC, offline ones included.
// Entries left with the internet on and nothing blocked are removed. "web"
// is saved only when the table changed; a failed save is logged at warn as
// "could not save the internet rules: {}".
void update_web_rules(core::PcRules& rules, store::Store& store, const protocol::Action& action,
                      std::span<const std::string> acknowledged, bool for_all_online);

// Forgets the internet and website rules of the listed PCs and saves "web"
// when that changed anything. A failed save is logged at warn as "could not
// save the internet rules: {}".
void forget_web_rules(core::PcRules& rules, store::Store& store, std::span<const std::string> device_ids);

// A copy of the PC's remembered lock, or of its remembered internet and
// website rules; none when nothing is remembered. Each takes its table's
// lock only to copy. Any thread.
std::optional<core::LockWanted> lock_wanted_for(core::PcRules& rules, const std::string& device_id);
std::optional<core::WebWanted> web_wanted_for(core::PcRules& rules, const std::string& device_id);

}  // namespace lab::hub::pcs
