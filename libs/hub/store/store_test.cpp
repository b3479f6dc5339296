/*
 * Tests the store layer against real SQLite databases, in memory except for the one test that
 * checks the file mode. open_memory gives an empty database, open_database brings it to the
 * current schema, and small helpers read back sqlite_master, column names and row counts for
 * comparison. The HubDatabase tests work on a Database directly to cover migration, constraints
 * and integer reads; the rest move it into a Store and go through the settings, users, audit and
 * devices functions. Schema text and versions are written out as literals, so a new migration step
 * needs a matching change here.
 */
#include "hub/store/database.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "base/log.hpp"
#include "base/temp_folder.hpp"
#include "hub/store/audit.hpp"
#include "hub/store/devices.hpp"
#include "hub/store/schema.hpp"
#include "hub/store/settings.hpp"
#include "hub/store/users.hpp"

namespace lab::hub::store {
namespace {

namespace fs = std::filesystem;

// Each :memory: open makes its own empty database, so no rows pass from one test to another. The
// checks here and in the other helpers are EXPECT because ASSERT needs a function that returns
// void.
Database open_memory() {
  auto db = Database::open(":memory:");
  EXPECT_TRUE(db.has_value());
  return std::move(*db);
}

// The filter drops SQLite's own entries, such as the sqlite_sequence table that AUTOINCREMENT
// brings. A step error reads as the end of the rows, so it shows up as a shorter list.
std::vector<std::string> schema_names(Database& db, std::string_view type) {
  auto stmt = Statement::prepare(db,
                                 "SELECT name FROM sqlite_master WHERE type = ?1 AND name NOT LIKE 'sqlite_%' "
                                 "ORDER BY name");
  EXPECT_TRUE(stmt.has_value());
  EXPECT_TRUE(stmt->bind_text(1, type).has_value());
  std::vector<std::string> names;
  while (stmt->step().value_or(false)) names.push_back(*stmt->text(0));
  return names;
}

std::vector<std::string> columns(Database& db, const std::string& table) {
  auto stmt = Statement::prepare(db, "SELECT name FROM pragma_table_info(?1) ORDER BY cid");
  EXPECT_TRUE(stmt.has_value());
  EXPECT_TRUE(stmt->bind_text(1, table).has_value());
  std::vector<std::string> names;
  while (stmt->step().value_or(false)) names.push_back(*stmt->text(0));
  return names;
}

std::int64_t count_rows(Database& db, const std::string& table) {
  auto stmt = Statement::prepare(db, "SELECT COUNT(*) FROM " + table);
  EXPECT_TRUE(stmt.has_value());
  EXPECT_TRUE(stmt->step().value_or(false));
  // -1 cannot be a real count, so an unreadable result fails the caller's comparison.
  return stmt->int64(0).value_or(-1);
}

// Every table, index and trigger of a fresh hub.db as SQLite keeps it: the
// columns with their types and constraints (later columns appended by ALTER
// TABLE), the two indexes and the trigger.
struct SchemaObject {
  std::string type;
  std::string name;
  std::string sql;
  bool operator==(const SchemaObject&) const = default;
};

std::ostream& operator<<(std::ostream& out, const SchemaObject& object) {
  return out << object.type << " " << object.name << ":\n" << object.sql;
}

std::vector<SchemaObject> schema_objects(Database& db) {
  // Entries with NULL sql are the indexes SQLite makes itself for PRIMARY KEY and UNIQUE
  // constraints; they have no text to compare. Sorting by type and then name must match the order
  // of the expected list.
  auto stmt = Statement::prepare(db,
                                 "SELECT type, name, sql FROM sqlite_master WHERE sql IS NOT NULL "
                                 "AND name NOT LIKE 'sqlite_%' ORDER BY type, name");
  EXPECT_TRUE(stmt.has_value());
  std::vector<SchemaObject> objects;
  while (stmt->step().value_or(false)) objects.push_back({*stmt->text(0), *stmt->text(1), *stmt->text(2)});
  return objects;
}

TEST(HubDatabase, FreshDatabaseRunsAllSevenSteps) {
  auto db = open_memory();
  ASSERT_TRUE(open_database(db).has_value());
  EXPECT_EQ(schema_version(db).value(), 7);
  // SQLite keeps the text of a CREATE statement with its line breaks and spacing, so even
  // reformatting a statement in the ladder fails this comparison. A column added by ALTER TABLE
  // goes in just before the closing parenthesis, which is why hardware, name and last_login follow
  // a line break and a comma.
  const std::vector<SchemaObject> want = {
      {"index", "audit_at", "CREATE INDEX audit_at ON audit (at)"},
      {"index", "certs_device", "CREATE INDEX certs_device ON certs (device_id)"},
      {"table", "audit",
       "CREATE TABLE audit (\n"
       "  id        INTEGER PRIMARY KEY AUTOINCREMENT,\n"
       "  at        INTEGER NOT NULL,\n"
       "  actor     TEXT NOT NULL,\n"
       "  action    TEXT NOT NULL,\n"
       "  targets   TEXT NOT NULL,\n"
       "  sent      INTEGER NOT NULL,\n"
       "  ok        INTEGER NOT NULL,\n"
       "  detail    TEXT,\n"
       "  prev_hash TEXT NOT NULL,\n"
       "  hash      TEXT NOT NULL\n"
       ")"},
      {"table", "certs",
       "CREATE TABLE certs (\n"
       "  fingerprint TEXT PRIMARY KEY,\n"
       "  device_id   TEXT NOT NULL,\n"
       "  issued      INTEGER NOT NULL,\n"
       "  revoked     INTEGER NOT NULL DEFAULT 0\n"
       ")"},
      {"table", "devices",
       "CREATE TABLE devices (\n"
       "  id            TEXT PRIMARY KEY,\n"
       "  hostname      TEXT NOT NULL,\n"
       "  os            TEXT NOT NULL,\n"
       "  agent_version TEXT NOT NULL,\n"
       "  mac           TEXT,\n"
       "  first_seen    INTEGER NOT NULL,\n"
       "  last_seen     INTEGER NOT NULL\n"
       ", hardware TEXT, name TEXT)"},
      {"table", "settings",
       "CREATE TABLE settings (\n"
       "  key   TEXT PRIMARY KEY,\n"
       "  value TEXT NOT NULL\n"
       ")"},
      {"table", "usage_days",
       "CREATE TABLE usage_days (\n"
       "  day  TEXT PRIMARY KEY,\n"
       "  data TEXT NOT NULL\n"
       ")"},
      {"table", "users",
       "CREATE TABLE users (\n"
       "  id       INTEGER PRIMARY KEY AUTOINCREMENT,\n"
       "  name     TEXT NOT NULL UNIQUE COLLATE NOCASE,\n"
       "  role     TEXT NOT NULL CHECK (role IN ('admin', 'teacher')),\n"
       "  pin_hash TEXT NOT NULL,\n"
       "  created  INTEGER NOT NULL\n"
       ", last_login INTEGER)"},
      {"trigger", "audit_append_only",
       "CREATE TRIGGER audit_append_only BEFORE UPDATE ON audit\n"
       "BEGIN SELECT RAISE(ABORT, 'audit rows are append-only'); END"},
  };
  EXPECT_EQ(schema_objects(db), want);
}

TEST(HubDatabase, AuditRowsAreAppendOnlyButDeletable) {
  auto db = open_memory();
  ASSERT_TRUE(open_database(db).has_value());
  ASSERT_TRUE(db.exec("INSERT INTO audit (at, actor, action, targets, sent, ok, prev_hash, hash) "
                      "VALUES (1, 'a', 'lock', 'x', 1, 1, '', 'h')")
                  .has_value());
  // The trigger fires per row, so the update is refused only because the insert above left a row
  // to change.
  auto update = db.exec("UPDATE audit SET actor = 'b'");
  ASSERT_FALSE(update.has_value());
  EXPECT_NE(update.error().detail().find("audit rows are append-only"), std::string::npos);
  EXPECT_TRUE(db.exec("DELETE FROM audit").has_value());
}

TEST(HubDatabase, UserConstraints) {
  auto db = open_memory();
  ASSERT_TRUE(open_database(db).has_value());
  ASSERT_TRUE(
      db.exec("INSERT INTO users (name, role, pin_hash, created) VALUES ('Dara', 'admin', 'h', 1)").has_value());
  // The role teacher is valid, so only the name can be refused: NOCASE makes dara equal to Dara.
  // In the next insert the name is new and owner fails the role check.
  EXPECT_FALSE(
      db.exec("INSERT INTO users (name, role, pin_hash, created) VALUES ('dara', 'teacher', 'h', 1)").has_value());
  EXPECT_FALSE(
      db.exec("INSERT INTO users (name, role, pin_hash, created) VALUES ('Sok', 'owner', 'h', 1)").has_value());
}

// The schema as the hub wrote it at version 3, with rows in it.
constexpr std::string_view kVersion3 = R"sql(
CREATE TABLE devices (id TEXT PRIMARY KEY, hostname TEXT NOT NULL, os TEXT NOT NULL, agent_version TEXT NOT NULL,
  mac TEXT, first_seen INTEGER NOT NULL, last_seen INTEGER NOT NULL);
CREATE TABLE audit (id INTEGER PRIMARY KEY AUTOINCREMENT, at INTEGER NOT NULL, actor TEXT NOT NULL,
  action TEXT NOT NULL, targets TEXT NOT NULL, sent INTEGER NOT NULL, ok INTEGER NOT NULL, detail TEXT,
  prev_hash TEXT NOT NULL, hash TEXT NOT NULL);
CREATE TABLE users (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL UNIQUE COLLATE NOCASE,
  role TEXT NOT NULL, pin_hash TEXT NOT NULL, created INTEGER NOT NULL);
CREATE TABLE certs (fingerprint TEXT PRIMARY KEY, device_id TEXT NOT NULL, issued INTEGER NOT NULL,
  revoked INTEGER NOT NULL DEFAULT 0);
CREATE TABLE settings (key TEXT PRIMARY KEY, value TEXT NOT NULL);
INSERT INTO devices VALUES ('pc-1', 'desk-1', 'Windows 11', '0.1.9', NULL, 10, 20);
INSERT INTO users (name, role, pin_hash, created) VALUES ('Dara', 'admin', 'h', 5);
INSERT INTO settings VALUES ('lab_name', 'Room 4');
PRAGMA user_version = 3;
)sql";

// Enters the ladder in the middle: with 3 stored, only steps 4 to 7 run, over tables that already
// hold rows. Column names are compared instead of the full schema, since the version 3 tables
// above are worded differently from those of a fresh run.
TEST(HubDatabase, VersionThreeGainsLaterColumnsAndKeepsRows) {
  auto db = open_memory();
  ASSERT_TRUE(db.exec(kVersion3).has_value());
  ASSERT_TRUE(open_database(db).has_value());
  EXPECT_EQ(schema_version(db).value(), 7);
  EXPECT_EQ(columns(db, "devices").back(), "name");
  EXPECT_EQ(columns(db, "users").back(), "last_login");
  EXPECT_EQ(columns(db, "usage_days"), (std::vector<std::string>{"day", "data"}));
  EXPECT_EQ(count_rows(db, "devices"), 1);
  EXPECT_EQ(count_rows(db, "users"), 1);
  EXPECT_EQ(count_rows(db, "settings"), 1);
}

TEST(HubDatabase, NewerDatabaseIsUsedAsItIsWithAWarning) {
  std::vector<std::string> warnings;
  log::set_observer([&](log::Level level, std::string_view, std::string_view message) {
    if (level == log::Level::warn) warnings.emplace_back(message);
  });
  auto db = open_memory();
  // 9 is above kSchemaVersion, so no step runs: the version stays 9 and no table appears.
  ASSERT_TRUE(db.exec("PRAGMA user_version = 9;").has_value());
  EXPECT_TRUE(open_database(db).has_value());
  // The observer refers to the local warnings vector, so it is replaced before that vector goes
  // out of scope.
  log::set_observer({});
  EXPECT_EQ(schema_version(db).value(), 9);
  EXPECT_TRUE(schema_names(db, "table").empty());
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find("newer"), std::string::npos);
}

TEST(HubDatabase, FailedStepLeavesThePreviousVersionWhole) {
  // Step 2 makes users and then certs; a certs table already there fails the
  // step after users was made, and the whole step must roll back.
  auto db = open_memory();
  ASSERT_TRUE(db.exec("CREATE TABLE certs (x TEXT);").has_value());
  // A new database starts at user_version 0. Step 1 commits devices together with version 1 before
  // step 2 fails, so version 1 with devices and without users is what remains.
  auto opened = open_database(db);
  ASSERT_FALSE(opened.has_value());
  EXPECT_EQ(opened.error().code(), Errc::storage);
  EXPECT_EQ(schema_version(db).value(), 1);
  auto tables = schema_names(db, "table");
  EXPECT_EQ(std::count(tables.begin(), tables.end(), "users"), 0);
  EXPECT_EQ(std::count(tables.begin(), tables.end(), "devices"), 1);
}

TEST(HubDatabase, FileIsOwnerOnly) {
  TempFolder folder;
  const auto path = (folder.path() / "hub.db").string();
  {
    auto db = Database::open(path);
    ASSERT_TRUE(db.has_value());
    ASSERT_TRUE(open_database(*db).has_value());
  }
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  // st_mode also holds the file type, so the mask keeps just the permission bits; 0600 is read and
  // write for the owner alone.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST(HubDatabase, IntegerReadersRangeCheck) {
  auto db = open_memory();
  // 5000000000 fits 64 bits but exceeds both 4294967295 and 2147483647, and -1 has no unsigned
  // form. NULL and text give none, where SQLite's own integer conversion would give 0.
  auto stmt = Statement::prepare(db, "SELECT 5000000000, -1, 7, NULL, 'text'");
  ASSERT_TRUE(stmt.has_value());
  ASSERT_TRUE(stmt->step().value());
  EXPECT_EQ(stmt->int64(0), 5'000'000'000);
  EXPECT_EQ(stmt->uint32(0), std::nullopt);
  EXPECT_EQ(stmt->int32(0), std::nullopt);
  EXPECT_EQ(stmt->uint64(1), std::nullopt);
  EXPECT_EQ(stmt->int32(1), -1);
  EXPECT_EQ(stmt->uint32(2), 7u);
  EXPECT_EQ(stmt->int64(3), std::nullopt);
  EXPECT_EQ(stmt->int64(4), std::nullopt);
}

TEST(UsersRows, OnlyTheExactTextAdminIsAnAdmin) {
  auto db = open_memory();
  ASSERT_TRUE(open_database(db).has_value());
  // Rows the table's check would refuse, as a hand-edited hub.db may hold them.
  ASSERT_TRUE(db.exec("PRAGMA ignore_check_constraints = ON;"
                      "INSERT INTO users (name, role, pin_hash, created) VALUES ('Dara', 'admin', 'h', 1), "
                      "('Eng', 'Admin', 'h', 2), ('fay', 'admin ', 'h', 3), ('Gil', 'owner', 'h', 4), "
                      "('Hoa', 'teacher', 'h', 5), ('Ian', '', 'h', 6);"
                      "PRAGMA ignore_check_constraints = OFF;")
                  .has_value());
  Store store{std::move(db)};
  struct Case {
    const char* name;
    protocol::Role role;
  };
  // Eng's role differs from admin in case and fay's by a trailing space; like Gil's owner, they
  // read as teacher.
  const Case cases[] = {
      {"Dara", protocol::Role::admin},  {"Eng", protocol::Role::teacher}, {"fay", protocol::Role::teacher},
      {"Gil", protocol::Role::teacher}, {"Hoa", protocol::Role::teacher}, {"Ian", protocol::Role::teacher},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto found = find_user(store, c.name);
    ASSERT_TRUE(found && *found);
    EXPECT_EQ((*found)->role, c.role);
  }
  // The list reads roles the same way: the one admin first, then the rest by name without case.
  const auto accounts = list_users(store);
  ASSERT_TRUE(accounts.has_value());
  std::vector<std::string> listed;
  for (const auto& account : *accounts) {
    listed.push_back(account.name + (account.role == protocol::Role::admin ? " admin" : " teacher"));
  }
  // fay between Eng and Gil shows that the sort ignores case; byte order would put the lowercase
  // name after Ian.
  EXPECT_EQ(listed, (std::vector<std::string>{"Dara admin", "Eng teacher", "fay teacher", "Gil teacher", "Hoa teacher",
                                              "Ian teacher"}));
}

// GoogleTest builds a new fixture for each test, so each gets its own in-memory store with the
// schema applied. A failed ASSERT in SetUp skips the test body.
class SettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(store.with([](Database& db) { return open_database(db); }).has_value());
  }
  std::int64_t settings_rows() {
    return store.with([](Database& db) { return count_rows(db, "settings"); });
  }
  Store store{open_memory()};
};

TEST_F(SettingsTest, SaveTwiceKeepsOneRowWithTheSecondValue) {
  ASSERT_EQ(save_setting(store, "lab_name", "A").value(), 1);
  ASSERT_TRUE(save_setting(store, "lab_name", "B").has_value());
  EXPECT_EQ(read_setting(store, "lab_name").value(), std::optional<std::string>("B"));
  EXPECT_EQ(settings_rows(), 1);
  EXPECT_EQ(read_setting(store, "room").value(), std::nullopt);
}

TEST_F(SettingsTest, EmptyValueReadsAsAbsent) {
  ASSERT_TRUE(save_setting(store, "class", "").has_value());
  EXPECT_EQ(read_setting(store, "class").value(), std::optional<std::string>(""));
  EXPECT_EQ(read_setting_of(store, "class"), std::nullopt);
}

TEST_F(SettingsTest, UsageReportsAreOffOnlyForExactlyOff) {
  EXPECT_TRUE(usage_reports_on(store));
  struct Case {
    std::string_view value;
    bool on;
  };
  // Each save replaces the value before it, and the check above ran with no row at all. The
  // comparison is exact, so other case or a trailing space leaves reports on.
  constexpr Case kCases[] = {{"on", true}, {"OFF", true}, {"off ", true}, {"", true}, {"off", false}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.value);
    ASSERT_TRUE(save_setting(store, "usage_reports", c.value).has_value());
    EXPECT_EQ(usage_reports_on(store), c.on);
  }
}

TEST_F(SettingsTest, PruneAuditRemovesOnlyRowsPastRetention) {
  constexpr std::uint64_t kDay = 86'400'000;
  constexpr std::uint64_t kNow = 1'000 * kDay;
  // With now at day 1000 and 90 days kept, the cutoff is day 910, or 78,624,000,000 ms. The rows
  // lie at day 909, 1 ms before day 910, day 910 and day 999: the first two go, and the one
  // exactly at the cutoff stays.
  for (std::uint64_t at : {kNow - 91 * kDay, kNow - 90 * kDay - 1, kNow - 90 * kDay, kNow - kDay}) {
    store.with([&](Database& db) {
      auto stmt = Statement::prepare(db,
                                     "INSERT INTO audit (at, actor, action, targets, sent, ok, prev_hash, hash) "
                                     "VALUES (?1, 'a', 'x', 't', 0, 0, '', 'h')");
      ASSERT_TRUE(stmt.has_value());
      ASSERT_TRUE(stmt->bind_int64(1, static_cast<std::int64_t>(at)).has_value());
      ASSERT_TRUE(stmt->step().has_value());
    });
  }
  // A clock earlier than the retention span cuts off at 0: nothing goes.
  EXPECT_EQ(prune_audit(store, 90, 10 * kDay), 0);
  EXPECT_EQ(prune_audit(store, 90, kNow), 2);
  EXPECT_EQ(store.with([](Database& db) { return count_rows(db, "audit"); }), 2);
}

TEST(DevicesRows, InsertDeviceKeepsWhatANewHelloDoesNotSay) {
  Database db = open_memory();
  ASSERT_TRUE(open_database(db));
  Store store(std::move(db));
  protocol::DeviceInfo pc{.id = "PC-01",
                          .hostname = "first",
                          .os = "Linux",
                          .agent_version = "0.1.0",
                          .mac = "aa:bb:cc:dd:ee:ff",
                          .hardware = protocol::Hardware{.maker = "Maker \"Co\"", .model = "M7"}};
  ASSERT_TRUE(insert_device(store, pc, 100));
  // The name is set by plain SQL, apart from the DeviceInfo, to show that a second insert_device
  // leaves it alone.
  ASSERT_TRUE(store.with([](Database& open) { return open.exec("UPDATE devices SET name = 'Front desk'"); }));
  pc.hostname = "second";
  pc.mac.reset();
  pc.hardware.reset();
  // The id is the same, so this updates the existing row: hostname and last_seen change, while the
  // absent mac and hardware keep their stored values instead of becoming NULL.
  ASSERT_TRUE(insert_device(store, pc, 200));

  auto rows = load_devices(store);
  ASSERT_TRUE(rows && rows->size() == 1U);
  const DeviceRow& row = rows->front();
  EXPECT_EQ(row.hostname, "second");
  EXPECT_EQ(row.last_seen, 200U);
  EXPECT_EQ(row.name, "Front desk");
  EXPECT_EQ(row.mac, "aa:bb:cc:dd:ee:ff");
  // Hardware is stored as JSON text: the inner quotes are escaped, and serial, which was not set,
  // is written as null.
  EXPECT_EQ(row.hardware, R"({"maker":"Maker \"Co\"","model":"M7","serial":null})");
  // Read from the column itself: first_seen must stay at 100, the time of the first insert,
  // although last_seen moved on to 200.
  auto first_seen = store.with([](Database& open) -> std::optional<std::uint64_t> {
    auto stmt = Statement::prepare(open, "SELECT first_seen FROM devices");
    if (!stmt || !stmt->step().value_or(false)) return std::nullopt;
    return stmt->uint64(0);
  });
  EXPECT_EQ(first_seen, std::optional<std::uint64_t>(100));
  ASSERT_TRUE(save_last_seen(store, "PC-01", 300));
  EXPECT_EQ(load_devices(store)->front().last_seen, 300U);
}

}  // namespace
}  // namespace lab::hub::store
