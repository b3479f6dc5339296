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

Result<std::int64_t> save_device_name(Store& store, std::string_view id, const std::optional<std::string>& name) {
  return store.with([&](Database& db) -> Result<std::int64_t> {
    LAB_TRY(auto stmt, Statement::cached(db, "UPDATE devices SET name = ?2 WHERE id = ?1"), "save the PC name");
    LAB_CHECK(stmt.bind_text(1, id), "save the PC name");
    if (name) {
      LAB_CHECK(stmt.bind_text(2, *name), "save the PC name");
    } else {
      LAB_CHECK(stmt.bind_null(2), "save the PC name");
    }
    LAB_CHECK(stmt.step(), "save the PC name");
    return db.changes();
  });
}

namespace {

Result<> revoke_in_transaction(Database& db, std::string_view id) {
  for (const std::string_view sql :
       {"UPDATE certs SET revoked = 1 WHERE device_id = ?1", "DELETE FROM devices WHERE id = ?1"}) {
    LAB_TRY(auto stmt, Statement::prepare(db, sql));
    LAB_CHECK(stmt.bind_text(1, id));
    LAB_CHECK(stmt.step());
  }
  return {};
}

}  // namespace

Result<> revoke_device(Store& store, std::string_view id) {
  return store.with([&](Database& db) -> Result<> {
    LAB_CHECK(db.exec("BEGIN DEFERRED"), "begin");
    if (auto done = revoke_in_transaction(db, id); !done) {
      (void)db.exec("ROLLBACK");
      return done;
    }
    if (auto committed = db.exec("COMMIT"); !committed) {
      (void)db.exec("ROLLBACK");
      return std::unexpected(std::move(committed).error().with("commit"));
    }
    return {};
  });
}

}  // namespace lab::hub::store
