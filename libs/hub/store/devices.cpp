/*
 * Reads and writes the devices table and, when a PC is removed, its certs rows too. Each function
 * that takes a Store holds its lock for the whole call; insert_device on a Database leaves the
 * lock and any transaction to the caller. A single statement is atomic by itself, while
 * revoke_device runs two and so opens a transaction.
 */
#include "hub/store/devices.hpp"

#include <utility>

#include "protocol/json_codec.hpp"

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
      // mac, hardware and name may be NULL and are passed on as none. A NULL in the other columns,
      // or a last_seen that is not an integer of 0 or more, ends the load, so the caller gets an
      // error rather than a partial list.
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

// The result counts matched rows, not changed values: saving the name a PC already has returns 1.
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

// Must run inside the caller's transaction, since a failure of the second statement leaves the
// first one applied. An id with no rows is no error: both statements then change nothing.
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
    // A COMMIT that fails, on a busy database for example, can leave the transaction open; without
    // the rollback the next BEGIN on this connection would fail.
    if (auto committed = db.exec("COMMIT"); !committed) {
      (void)db.exec("ROLLBACK");
      return std::unexpected(std::move(committed).error().with("commit"));
    }
    return {};
  });
}

void write_hardware(const protocol::Hardware& hardware, std::string& out) {
  protocol::write_value(out, hardware);
}

// An id with no row is a success that writes nothing; a missing row is not created here.
Result<> save_last_seen(Store& store, const std::string& id, std::uint64_t last_seen) {
  return store.with([&](Database& db) -> Result<> {
    LAB_TRY(auto stmt, Statement::prepare(db, "UPDATE devices SET last_seen = ?2 WHERE id = ?1"), "save last seen");
    LAB_CHECK(stmt.bind_text(1, id), "save last seen");
    LAB_CHECK(stmt.bind_int64(2, static_cast<std::int64_t>(last_seen)), "save last seen");
    LAB_TRY(bool row, stmt.step(), "save last seen");
    (void)row;
    return {};
  });
}

// The upsert updates an existing row in place, so columns it does not set survive. With first_seen
// 100 in the row and `time` 200, first_seen stays 100 and last_seen becomes 200, while a NULL mac
// or hardware falls back through COALESCE to the stored value. `name` is not in the statement: it
// is NULL for a new PC and unchanged for a known one.
Result<> insert_device(Database& db, const protocol::DeviceInfo& device, std::uint64_t time) {
  LAB_TRY(
      auto stmt,
      Statement::cached(db,
                        "INSERT INTO devices (id, hostname, os, agent_version, mac, first_seen, last_seen, hardware) "
                        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?6, ?7) ON CONFLICT (id) DO UPDATE SET "
                        "hostname = excluded.hostname, os = excluded.os, agent_version = excluded.agent_version, "
                        "last_seen = excluded.last_seen, mac = COALESCE(excluded.mac, mac), "
                        "hardware = COALESCE(excluded.hardware, hardware)"),
      "save a PC");
  LAB_CHECK(stmt.bind_text(1, device.id), "save a PC");
  LAB_CHECK(stmt.bind_text(2, device.hostname), "save a PC");
  LAB_CHECK(stmt.bind_text(3, device.os), "save a PC");
  LAB_CHECK(stmt.bind_text(4, device.agent_version), "save a PC");
  LAB_CHECK(device.mac ? stmt.bind_text(5, *device.mac) : stmt.bind_null(5), "save a PC");
  LAB_CHECK(stmt.bind_int64(6, static_cast<std::int64_t>(time)), "save a PC");
  if (device.hardware) {
    // The JSON text is a temporary, which works because bind_text has SQLite copy it.
    LAB_CHECK(stmt.bind_text(7, protocol::write_json(*device.hardware)), "save a PC");
  } else {
    LAB_CHECK(stmt.bind_null(7), "save a PC");
  }
  LAB_TRY(bool row, stmt.step(), "save a PC");
  (void)row;
  return {};
}

Result<> insert_device(Store& store, const protocol::DeviceInfo& device, std::uint64_t time) {
  return store.with([&](Database& db) { return insert_device(db, device, time); });
}

}  // namespace lab::hub::store
