#pragma once

// The PCs the hub knows, in memory.

#include <map>
#include <optional>
#include <string>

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

 private:
  RwNamedLock<DeviceTable> table_{"devices lock"};
};

}  // namespace lab::hub::core
