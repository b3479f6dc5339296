#include "hub/store/devices.hpp"

#include <utility>

namespace lab::hub::store {

Result<std::vector<DeviceRow>> load_devices(Store& store) {
  return store.with([](Database& db) -> Result<std::vector<DeviceRow>> {
    LAB_TRY(auto stmt,
            Statement::prepare(db,
                               "SELECT id, hostname, os, agent_version, mac, last_seen, hardware, name FROM devices "
                               "ORDER BY hostname"),
            "load PCs");
    std::vector<DeviceRow> rows;
    for (;;) {
      LAB_TRY(bool row, stmt.step(), "load PCs");
      if (!row) break;
      auto id = stmt.text(0);
      auto hostname = stmt.text(1);
      auto os = stmt.text(2);
      auto agent_version = stmt.text(3);
      auto last_seen = stmt.uint64(5);
      if (!id || !hostname || !os || !agent_version || !last_seen)
        return fail(Errc::storage, "a devices row does not read");
      rows.push_back(DeviceRow{.id = std::move(*id),
                               .hostname = std::move(*hostname),
                               .os = std::move(*os),
                               .agent_version = std::move(*agent_version),
                               .mac = stmt.text(4),
                               .last_seen = *last_seen,
                               .hardware = stmt.text(6),
                               .name = stmt.text(7)});
    }
    return rows;
  });
}

}  // namespace lab::hub::store
