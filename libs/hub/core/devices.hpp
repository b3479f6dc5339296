#pragma once

// The PCs the hub knows, in memory.

#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/named_lock.hpp"
#include "protocol/records.hpp"

namespace lab::hub::core {

// One PC in memory.
struct DeviceRecord {
  protocol::DeviceView pc_view;
  std::optional<std::string> mac;
};

using DeviceTable = std::map<std::string, DeviceRecord>;

// The PCs by device id, behind the "devices lock". Every member takes the
// lock and gives it back before it returns.
class Devices {
 public:
  // Puts `table` in place of every PC held (start-up restores the stored PCs).
  void replace_all(DeviceTable table) { *table_.write() = std::move(table); }
  // A copy of every PC held.
  DeviceTable snapshot() const { return *table_.read(); }

  // Run `fn(const DeviceTable&)` under a read hold, or `fn(DeviceTable&)`
  // under the write hold, and give what it returns; `fn` must not wait or
  // take another lock but "watching lock" or "store lock".
  template <class Fn>
  auto read(Fn&& fn) const {
    auto table = table_.read();
    return fn(*table);
  }
  template <class Fn>
  auto write(Fn&& fn) {
    auto table = table_.write();
    return fn(*table);
  }

  // Each id's label, under one read hold of the lock: the PC's teacher-given
  // name when it has one, else its host name; none for an id no PC has.
  std::vector<std::optional<std::string>> labels(std::span<const std::string> ids) const {
    std::vector<std::optional<std::string>> out;
    out.reserve(ids.size());
    auto table = table_.read();
    for (const auto& id : ids) {
      auto found = table->find(id);
      if (found == table->end()) {
        out.emplace_back();
      } else {
        const auto& view = found->second.pc_view;
        out.emplace_back(view.name ? *view.name : view.hostname);
      }
    }
    return out;
  }

 private:
  RwNamedLock<DeviceTable> table_{"devices lock"};
};

}  // namespace lab::hub::core
