#pragma once

// The devices table: the PCs the lab has known.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "hub/store/database.hpp"
#include "protocol/agent.hpp"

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

// The PC's row, inserted or refreshed in one statement with bound values:
// a new row takes `time` as first and last seen; an existing one keeps its
// first_seen and teacher-given name, and keeps its mac and hardware when
// the new value is none. On a connection whose store lock the caller holds
// (inside a transaction, say).
[[nodiscard]] Result<> insert_device(Database& db, const protocol::DeviceInfo& device, std::uint64_t time);
// The same under the store lock. Blocking.
[[nodiscard]] Result<> insert_device(Store& store, const protocol::DeviceInfo& device, std::uint64_t time);

}  // namespace lab::hub::store
