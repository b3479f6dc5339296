#include "hub/pcs/remembered_rules.hpp"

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

}  // namespace

std::string write_locks(const core::LockTable& locks) {
  return protocol::write_json(locks);
}

std::string write_web_rules(const core::WebTable& web) {
  return protocol::write_json(web);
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
    if (!changed) return;
    if (auto saved = store::save_setting(store, "locks", write_locks(locks)); !saved) {
      kLog.warn("could not save which PCs are locked: {}", saved.error().describe());
    }
  });
}

void forget_web_rules(core::PcRules& rules, store::Store& store, std::span<const std::string> device_ids) {
  rules.change_web([&](core::WebTable& web) {
    if (!forget(web, device_ids)) return;
    if (auto saved = store::save_setting(store, "web", write_web_rules(web)); !saved) {
      kLog.warn("could not save the internet rules: {}", saved.error().describe());
    }
  });
}

}  // namespace lab::hub::pcs
