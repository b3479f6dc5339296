#pragma once

// The devices table: the PCs the lab has known.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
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

// Sets or (with none) clears a PC's teacher-given name; returns the number
// of rows changed (0 for an id with no row). Blocking (takes "store lock").
[[nodiscard]] Result<std::int64_t> save_device_name(Store& store, std::string_view id,
                                                    const std::optional<std::string>& name);

// Removes a PC from the lab in one transaction: every certificate of it is
// revoked and its devices row deleted. On an error nothing is changed.
// Blocking (takes "store lock").
[[nodiscard]] Result<> revoke_device(Store& store, std::string_view id);

// Appends `hardware` as the compact JSON of the devices row and the device
// view: {"maker":…,"model":…,"serial":… or null}.
void write_hardware(const protocol::Hardware& hardware, std::string& out);

// Upserts the PC's row in one statement with bound values: a new row gets
// `now` as first_seen and last_seen; an existing row takes the new host
// name, os, agent version and last_seen, and the new mac and hardware only
// when they are present, and keeps first_seen and name. Blocking (takes
// the store lock).
[[nodiscard]] Result<> insert_device(Store& store, const protocol::DeviceInfo& device, std::uint64_t now);
// The same on a connection whose store lock the caller holds (inside a
// transaction, say).
[[nodiscard]] Result<> insert_device(Database& db, const protocol::DeviceInfo& device, std::uint64_t now);

// Writes the PC's last_seen. Blocking (takes the store lock).
[[nodiscard]] Result<> save_last_seen(Store& store, const std::string& id, std::uint64_t last_seen);

}  // namespace lab::hub::store
