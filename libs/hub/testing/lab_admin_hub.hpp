#pragma once

// Test support for the lab administration tests: the accounts tests' hub
// (hub.db in a temporary folder) with PCs added to hub.db and to memory,
// the events it broadcast, and SQL run straight on its store.

#include <optional>
#include <string>
#include <vector>

#include "hub/console/dispatcher.hpp"
#include "hub/lab_admin/lab_parts.hpp"
#include "hub/testing/accounts_hub.hpp"
#include "protocol/validation.hpp"

namespace lab::hub::testing {

class LabAdminHub : public hub::testing::AccountsHub {
 public:
  lab_admin::LabAdminParts lab_parts() { return state->lab_admin_parts(pool); }

  // A PC known to the hub: a devices row with a certificate row, and its
  // record in memory (offline).
  void add_pc(const std::string& id, const std::string& hostname, std::optional<std::string> name = std::nullopt) {
    const std::string row =
        "INSERT INTO devices (id, hostname, os, agent_version, mac, first_seen, last_seen, name) "
        "VALUES ('" +
        id + "', '" + hostname + "', 'Linux', '0.1.0', NULL, 1, 1, " +
        (name ? "'" + *name + "'" : std::string("NULL")) + ");" +
        "INSERT INTO certs (fingerprint, device_id, issued) VALUES ('fp-" + id + "', '" + id + "', 1);";
    exec(row);
    core::DeviceRecord record;
    record.pc_view = protocol::new_device_record(
        protocol::DeviceInfo{.id = id, .hostname = hostname, .os = "Linux", .agent_version = "0.1.0"}, 1);
    record.pc_view.presence = protocol::Presence::offline;
    record.pc_view.name = std::move(name);
    state->devices.write([&](core::DeviceTable& table) { table.insert_or_assign(id, std::move(record)); });
  }

  void exec(const std::string& sql) {
    auto done = state->store.with([&](store::Database& db) { return db.exec(sql); });
    if (!done) throw std::runtime_error("test SQL failed: " + done.error().describe());
  }

  // One text of SQL's first column, none for no row or NULL.
  std::optional<std::string> text_of(const std::string& sql) {
    auto read = state->store.with([&](store::Database& db) -> Result<std::optional<std::string>> {
      LAB_TRY(auto stmt, store::Statement::prepare(db, sql));
      LAB_TRY(bool row, stmt.step());
      if (!row) return std::optional<std::string>();
      return stmt.text(0);
    });
    if (!read) throw std::runtime_error("test SQL failed: " + read.error().describe());
    return *read;
  }

  // Makes every write of the setting `key` fail.
  void refuse_setting(const std::string& key) {
    exec("CREATE TRIGGER refuse_insert_" + key + " BEFORE INSERT ON settings WHEN NEW.key = '" + key +
         "' BEGIN SELECT RAISE(ABORT, 'disk is full'); END;"
         "CREATE TRIGGER refuse_update_" +
         key + " BEFORE UPDATE ON settings WHEN NEW.key = '" + key +
         "' BEGIN SELECT RAISE(ABORT, 'disk is full'); END;");
  }

  // Every event broadcast since the last call.
  std::vector<protocol::ConsoleEvent> broadcast() {
    std::vector<protocol::ConsoleEvent> seen;
    for (;;) {
      auto received = events->try_receive();
      if (received.kind != Received<protocol::ConsoleEvent>::Kind::item) return seen;
      seen.push_back(*received.item);
    }
  }

  // The audit rows, newest first.
  std::vector<protocol::AuditEntry> audit_rows() {
    return state->audit.read(100, 0, std::nullopt, std::nullopt).entries;
  }
};

}  // namespace lab::hub::testing
