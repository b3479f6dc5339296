#include "hub/pcs/remembered_rules.hpp"

#include <variant>

#include "base/log.hpp"
#include "hub/store/settings.hpp"
#include "protocol/json_codec.hpp"

namespace lab::hub::pcs {
namespace {

const log::Logger kLog{"lab_hub"};

template <class Table>
bool forget(Table& table, std::span<const std::string> device_ids) {
  bool changed = false;
  for (const auto& id : device_ids) changed = table.erase(id) > 0 || changed;
  return changed;
}

// Called with "locks lock" held.
void save_locks(store::Store& store, const core::LockTable& locks) {
  if (auto saved = store::save_setting(store, "locks", write_locks(locks)); !saved) {
    kLog.warn("could not save which PCs are locked: {}", saved.error().describe());
  }
}

// Called with "web lock" held.
void save_web(store::Store& store, const core::WebTable& web) {
  if (auto saved = store::save_setting(store, "web", write_web_rules(web)); !saved) {
    kLog.warn("could not save the internet rules: {}", saved.error().describe());
  }
}

}  // namespace

std::string write_locks(const core::LockTable& locks) {
  return protocol::write_json(locks);
}

std::string write_web_rules(const core::WebTable& web) {
  return protocol::write_json(web);
}

void remember_locks(core::PcRules& rules, store::Store& store, std::span<const std::string> acknowledged,
                    const core::LockWanted& lock) {
  if (acknowledged.empty()) return;
  rules.change_locks([&](core::LockTable& locks) {
    for (const auto& id : acknowledged) locks.insert_or_assign(id, lock);
    save_locks(store, locks);
  });
}

void set_lock_wanted(core::PcRules& rules, store::Store& store,
                     std::optional<std::span<const std::string>> device_ids) {
  rules.change_locks([&](core::LockTable& locks) {
    bool changed = false;
    if (device_ids) {
      changed = forget(locks, *device_ids);
    } else {
      changed = !locks.empty();
      locks.clear();
    }
    if (changed) save_locks(store, locks);
  });
}

void update_web_rules(core::PcRules& rules, store::Store& store, const protocol::Action& action,
                      std::span<const std::string> acknowledged, bool for_all_online) {
  const auto* internet = std::get_if<protocol::action::Internet>(&action);
  const auto* block = std::get_if<protocol::action::BlockSites>(&action);
  if (!internet && !block) return;
  rules.change_web([&](core::WebTable& web) {
    const core::WebTable before = web;
    if (internet) {
      if (for_all_online && internet->on) {
        for (auto& [id, wanted] : web) wanted.internet_off = false;
      }
      for (const auto& id : acknowledged) web[id].internet_off = !internet->on;
    } else {
      if (for_all_online && block->sites.empty()) {
        for (auto& [id, wanted] : web) wanted.blocked.clear();
      }
      for (const auto& id : acknowledged) web[id].blocked = block->sites;
    }
    std::erase_if(web, [](const auto& entry) { return !entry.second.internet_off && entry.second.blocked.empty(); });
    if (web != before) save_web(store, web);
  });
}

void forget_web_rules(core::PcRules& rules, store::Store& store, std::span<const std::string> device_ids) {
  rules.change_web([&](core::WebTable& web) {
    if (forget(web, device_ids)) save_web(store, web);
  });
}

std::optional<core::LockWanted> lock_wanted_for(core::PcRules& rules, const std::string& device_id) {
  return rules.change_locks([&](const core::LockTable& locks) -> std::optional<core::LockWanted> {
    auto found = locks.find(device_id);
    if (found == locks.end()) return std::nullopt;
    return found->second;
  });
}

std::optional<core::WebWanted> web_wanted_for(core::PcRules& rules, const std::string& device_id) {
  return rules.change_web([&](const core::WebTable& web) -> std::optional<core::WebWanted> {
    auto found = web.find(device_id);
    if (found == web.end()) return std::nullopt;
    return found->second;
  });
}

}  // namespace lab::hub::pcs
