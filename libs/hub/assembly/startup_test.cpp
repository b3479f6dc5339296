/*
 * Starts whole hubs on temporary data folders and checks what each start leaves on disk, in the
 * returned state and in the log. Tests that need an earlier run fill hub.db themselves, in a block
 * whose end drops the store before start_hub opens the same file. Log lines are collected only
 * around the start under test, so the collector must exist before that call. Where the age of
 * saved data decides the outcome, a manual clock fixes the present.
 */
#include "hub/assembly/startup.hpp"

#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "base/log.hpp"
#include "base/temp_folder.hpp"
#include "hub/assembly/hub_state.hpp"
#include "hub/store/database.hpp"
#include "hub/store/schema.hpp"
#include "hub/store/settings.hpp"

namespace lab::hub::assembly {

using namespace core;  // the components this room puts together
namespace {

namespace fs = std::filesystem;
using store::Database;
using store::Statement;
using store::Store;

// Asks the running hub's own store, so it shows the version that the start left behind.
std::int32_t schema_version_of(HubState& state) {
  return state.store.with([](Database& db) { return store::schema_version(db); }).value();
}

// Collects the info and warn lines of the hub while it lives.
class LogLines {
 public:
  // The observer captures this object's address, so a LogLines must stay where it was made until
  // its destructor runs.
  LogLines() {
    log::set_observer([this](log::Level level, std::string_view, std::string_view message) {
      if (level < log::Level::info) return;
      // Lines may be logged on another thread while a test calls has(), so both sides take the
      // mutex.
      std::lock_guard lock(mutex_);
      lines_.emplace_back(message);
    });
  }
  // The destructor body runs before the members are destroyed, so the observer is taken out while
  // mutex_ and lines_ still exist.
  ~LogLines() { log::set_observer({}); }
  // Matches the beginning of a line only, so a test need not know the values that follow.
  bool has(std::string_view start) const {
    std::lock_guard lock(mutex_);
    for (const auto& line : lines_)
      if (line.starts_with(start)) return true;
    return false;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

// The certificate pointer is borrowed from the TLS context and must not be freed here; the bytes
// are copied out so that they outlive the hub.
std::vector<std::uint8_t> hub_cert_der(const HubState& state) {
  X509* cert = SSL_CTX_get0_certificate(state.trust.agent_tls.get());
  unsigned char* der = nullptr;
  // With a null output pointer, i2d_X509 allocates the buffer itself, which is why OPENSSL_free
  // follows the copy.
  const int size = i2d_X509(cert, &der);
  std::vector<std::uint8_t> bytes(der, der + size);
  OPENSSL_free(der);
  return bytes;
}

// The zeroed struct makes a path that cannot be read come out as mode 0, which matches none of the
// expected modes.
mode_t mode_of(const fs::path& path) {
  struct stat info {};
  ::stat(path.c_str(), &info);
  // The mask drops the file type bits: a folder with st_mode 040700 gives 0700.
  return info.st_mode & 0777;
}

// The first hub lives in a block of its own, so its state is released before the second start uses
// the same folder.
TEST(StartHub, EmptyDataFolderThenSecondStart) {
  TempFolder folder;
  const fs::path data = folder.path() / "hub";
  std::string first_fingerprint;
  std::vector<std::uint8_t> first_cert;
  {
    LogLines lines;
    auto state = start_hub(HubConfig{.data_dir = data});
    ASSERT_TRUE(state.has_value()) << state.error().describe();
    EXPECT_TRUE(fs::exists(data / "hub.db"));
    EXPECT_TRUE(fs::exists(data / "ca.crt"));
    EXPECT_TRUE(fs::exists(data / "ca.key"));
    for (const auto& entry : fs::directory_iterator(data)) EXPECT_NE(entry.path().extension(), ".tmp");
    EXPECT_EQ(mode_of(data), 0700u);
    EXPECT_EQ(mode_of(data / "hub.db"), 0600u);
    EXPECT_TRUE(lines.has("lab CA ready"));
    // A new database holds no PCs, so the line about restoring them must be missing.
    EXPECT_FALSE(lines.has("loaded PCs from the database"));
    EXPECT_EQ((*state)->lab.name(), "Computer Lab 1");
    // Nothing is saved yet, so the name and the room of 5 rows by 6 columns are the defaults.
    EXPECT_EQ((*state)->lab.room(), (protocol::Room{.rows = 5, .cols = 6, .seats = {}}));
    EXPECT_EQ(schema_version_of(**state), 7);
    first_fingerprint = (*state)->trust.lab_fingerprint;
    first_cert = hub_cert_der(**state);
  }
  auto again = start_hub(HubConfig{.data_dir = data});
  ASSERT_TRUE(again.has_value()) << again.error().describe();
  // The CA comes back from the folder and keeps its fingerprint, while the hub certificate is made
  // anew at each start and must differ.
  EXPECT_EQ((*again)->trust.lab_fingerprint, first_fingerprint);
  EXPECT_NE(hub_cert_der(**again), first_cert);
}

TEST(StartHub, RestoresPcsAndSavedSettings) {
  TempFolder folder;
  const fs::path data = folder.path();
  ManualClock clock(1'700'000'000'000ULL);
  const std::uint64_t now = clock.wall_ms();
  {
    auto db = Database::open((data / "hub.db").string());
    ASSERT_TRUE(db.has_value());
    ASSERT_TRUE(store::open_database(*db).has_value());
    // Row b has no MAC, no name and an empty hardware object; row a has hardware without a serial.
    // Together they cover the absent values that a restore has to accept.
    ASSERT_TRUE(db->exec(R"sql(
      INSERT INTO devices (id, hostname, os, agent_version, mac, first_seen, last_seen, hardware, name)
        VALUES ('b', 'desk-2', 'Windows 11', '0.1.10', NULL, 1, 20, '{}', NULL),
               ('a', 'desk-1', 'Windows 10', '0.1.9', '00:11:22:33:44:55', 1, 10,
                '{"maker":"Acme","model":"Desk 5"}', 'Front left');
      INSERT INTO audit (at, actor, action, targets, sent, ok, prev_hash, hash)
        VALUES (1, 'PLOVEN Lab', 'start', '', 0, 0, '', 'h');
    )sql")
                    .has_value());
    Store store{std::move(*db)};
    ASSERT_TRUE(store::save_setting(store, "lab_name", "Room 4").has_value());
    // A setting that does not parse must not stop the start: the room falls back to its default,
    // seen below as 6 columns.
    ASSERT_TRUE(store::save_setting(store, "room", "not json").has_value());
    // Locks are restored from two forms: a bare string is the message, an object names its fields.
    ASSERT_TRUE(store::save_setting(store, "locks", R"({"a":"Eyes front","b":{"blank":true}})").has_value());
    ASSERT_TRUE(store::save_setting(store, "web", R"({"a":{"blocked":["example.com"]}})").has_value());
    const std::uint64_t since = now - (4 * 3600 * 1000 - 60 * 1000);  // 3 h 59 min ago
    // The second raw string needs the delimiter j because its text contains a closing bracket
    // followed by a quote, which would end a plain one.
    ASSERT_TRUE(store::save_setting(store, "class",
                                    R"({"view":{"name":"Maths","by":"Dara","since":)" + std::to_string(since) +
                                        R"j(},"actor":"Dara (admin)"})j")
                    .has_value());
  }
  LogLines lines;
  auto started = start_hub(HubConfig{.data_dir = data}, clock);
  ASSERT_TRUE(started.has_value()) << started.error().describe();
  auto& state = **started;
  EXPECT_TRUE(lines.has("loaded PCs from the database"));
  EXPECT_EQ(state.lab.name(), "Room 4");
  EXPECT_EQ(state.lab.room().cols, 6);
  {
    const auto devices = state.devices.snapshot();
    ASSERT_EQ(devices.size(), 2u);
    const auto& a = devices.at("a");
    // A stored row says nothing about a live connection, so a restored PC begins as offline.
    EXPECT_EQ(a.pc_view.presence, protocol::Presence::offline);
    EXPECT_EQ(a.pc_view.hostname, "desk-1");
    EXPECT_EQ(a.pc_view.os, "Windows 10");
    EXPECT_EQ(a.pc_view.agent_version, "0.1.9");
    EXPECT_EQ(a.pc_view.last_seen, 10u);
    EXPECT_EQ(a.pc_view.name, "Front left");
    EXPECT_EQ(a.mac, "00:11:22:33:44:55");
    ASSERT_TRUE(a.pc_view.hardware.has_value());
    EXPECT_EQ(a.pc_view.hardware->serial, std::nullopt);
    EXPECT_FALSE(devices.at("b").pc_view.hardware.has_value());
    EXPECT_FALSE(devices.at("b").mac.has_value());
  }
  EXPECT_EQ(state.pc_rules.locks().at("a").message, "Eyes front");
  EXPECT_TRUE(state.pc_rules.locks().at("b").blank);
  EXPECT_EQ(state.pc_rules.web().at("a").blocked, std::vector<std::string>{"example.com"});
  // At 14,340,000 ms the class is one minute short of 4 hours, so it goes on, and both the class
  // and the watching side must know of it.
  EXPECT_TRUE(state.running_class.current().has_value());
  EXPECT_TRUE(state.watching.class_running());
  // The audit row from 1970 is past any retention.
  state.store.with([](Database& db) {
    // A failed ASSERT returns from this lambda only, not from the test, and needs the lambda to
    // return void.
    auto count = Statement::prepare(db, "SELECT COUNT(*) FROM audit");
    ASSERT_TRUE(count.has_value());
    ASSERT_TRUE(count->step().value());
    // Zero also shows that this start wrote no audit row of its own.
    EXPECT_EQ(count->int64(0), 0);
  });
}

TEST(StartHub, ClassOfFourHoursEndsAtStart) {
  TempFolder folder;
  ManualClock clock(1'700'000'000'000ULL);
  {
    auto db = Database::open((folder.path() / "hub.db").string());
    ASSERT_TRUE(db.has_value() && store::open_database(*db).has_value());
    Store store{std::move(*db)};
    // Exactly 14,400,000 ms ago: the limit itself already ends the class, while the test above
    // stays one minute below it.
    const std::uint64_t since = clock.wall_ms() - 4 * 3600 * 1000;
    ASSERT_TRUE(store::save_setting(store, "class",
                                    R"({"view":{"name":"Maths","by":"Dara","since":)" + std::to_string(since) +
                                        R"j(},"actor":"Dara (admin)"})j")
                    .has_value());
  }
  LogLines lines;
  auto started = start_hub(HubConfig{.data_dir = folder.path()}, clock);
  ASSERT_TRUE(started.has_value());
  EXPECT_TRUE(lines.has("ended by itself after 4 hours"));
  EXPECT_FALSE((*started)->running_class.current().has_value());
  EXPECT_EQ(store::read_setting((*started)->store, "class").value(), std::optional<std::string>(""));
  EXPECT_FALSE((*started)->watching.class_running());
  // The action filter leaves only the rows for ended classes, so the count below proves that the
  // end was recorded once.
  auto rows = (*started)->audit.read(10, 0, std::nullopt, std::string("end_class"));
  ASSERT_EQ(rows.entries.size(), 1u);
  EXPECT_EQ(rows.entries[0].actor, "PLOVEN Lab");
  // No lab name was saved here, so the target is the default name.
  EXPECT_EQ(rows.entries[0].targets, "Computer Lab 1");
  EXPECT_EQ(rows.entries[0].detail, std::optional<std::string>("Maths · ended by itself after 4 hours"));
}

TEST(StartHub, WithoutDataFolderEachHubGetsItsOwnPrivateSharesFolder) {
  auto first = start_hub(HubConfig{});
  auto second = start_hub(HubConfig{});
  ASSERT_TRUE(first.has_value() && second.has_value());
  EXPECT_NE((*first)->folders.shares, (*second)->folders.shares);
  EXPECT_EQ(mode_of((*first)->folders.shares), 0700u);
  EXPECT_NE((*first)->trust.lab_fingerprint, (*second)->trust.lab_fingerprint);
  EXPECT_EQ(schema_version_of(**first), 7);

  // The temporary folder goes with the hub's state.
  const fs::path folder = (*first)->folders.shares;
  // Resets the shared pointer inside the result, the last owner of this state; the path was copied
  // before because the state goes with it.
  first->reset();
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_TRUE(fs::exists((*second)->folders.shares));
}

TEST(StartHub, DataFolderThatIsNotUnicodeFailsTheStart) {
  TempFolder folder;
  // The byte 0xFF never occurs in valid UTF-8, so this path has no Unicode form; the start reports
  // that as an error value.
  auto started = start_hub(HubConfig{.data_dir = folder.path() / "hub-\xff"});
  ASSERT_FALSE(started.has_value());
  EXPECT_EQ(started.error().code(), Errc::invalid_input);
}

}  // namespace
}  // namespace lab::hub::assembly
