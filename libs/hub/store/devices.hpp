#pragma once

// The devices table: the PCs the lab has known.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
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

// Sets or (with none) clears a PC's teacher-given name; returns the number
// of rows changed (0 for an id with no row). Blocking (takes "store lock").
[[nodiscard]] Result<std::int64_t> save_device_name(Store& store, std::string_view id,
                                                    const std::optional<std::string>& name);

// Removes a PC from the lab in one transaction: every certificate of it is
// revoked and its devices row deleted. On an error nothing is changed.
// Blocking (takes "store lock").
[[nodiscard]] Result<> revoke_device(Store& store, std::string_view id);

}  // namespace lab::hub::store
