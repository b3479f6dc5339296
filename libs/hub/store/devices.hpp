#pragma once

// The devices table: the PCs the lab has known.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "hub/store/database.hpp"

namespace lab::hub::store {

// One devices row as stored; `hardware` is the column's JSON text.
struct DeviceRow {
  std::string id;
  std::string hostname;
  std::string os;
  std::string agent_version;
  std::optional<std::string> mac;
  std::uint64_t last_seen = 0;
  std::optional<std::string> hardware;
  std::optional<std::string> name;
};

// Every devices row in host name order. A row whose required columns do not
// read fails the whole read.
[[nodiscard]] Result<std::vector<DeviceRow>> load_devices(Store& store);

}  // namespace lab::hub::store
