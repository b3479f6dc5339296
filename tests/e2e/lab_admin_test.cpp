// The lab's administration through the real tutorbay: the lab's name, the
// PCs' names, removing PCs and the room. The PCs are rows written into
// hub.db before tutorbay starts.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/temp_folder.hpp"
#include "hub/store/database.hpp"
#include "hub/store/schema.hpp"
#include "hub/testing/console_client.hpp"
#include "hub/testing/tutorbay_process.hpp"

namespace lab::e2e {
namespace {

namespace fs = std::filesystem;
namespace pr = protocol;
using namespace std::chrono_literals;
using hub::testing::ConsoleClient;
using hub::testing::event_types;
using hub::testing::Tutorbay;

// start() sets up this account and each later login reuses it. The audit check in RenamingTheLab
// spells the name out as "Ann (admin)", so a change here has to be made there too.
constexpr const char* kAdmin = "Ann";
constexpr const char* kAdminPin = "246810";

// One PC as start() writes it. The strings are pasted between single quotes in the SQL, so they
// must not contain one. A `name` of nullopt is stored as NULL, which leaves the PC known by its
// host name.
struct StoredPc {
  std::string id;
  std::string hostname;
  std::optional<std::string> name;
};

// Runs SQL on a hub.db (tutorbay may be running on it).
void exec(const fs::path& db_path, const std::string& sql) {
  // Opens a connection of its own and drops it on return. A failed ASSERT leaves just this helper:
  // the failure is recorded, but the calling test carries on.
  auto db = hub::store::Database::open(db_path.string());
  ASSERT_TRUE(db.has_value()) << db.error().describe();
  auto done = db->exec(sql);
  ASSERT_TRUE(done.has_value()) << done.error().describe();
}

// The first column of the first row, none for no row.
std::optional<std::string> text_of(const fs::path& db_path, const std::string& sql) {
  // A database that won't open and SQL that won't prepare also give nullopt, so an expected
  // nullopt doesn't tell these apart from a missing row. The RenamingPcs table also relies on a
  // NULL column reading as nullopt.
  auto db = hub::store::Database::open(db_path.string());
  if (!db) return std::nullopt;
  auto stmt = hub::store::Statement::prepare(*db, sql);
  if (!stmt) return std::nullopt;
  auto row = stmt->step();
  if (!row || !*row) return std::nullopt;
  return stmt->text(0);
}

// A lab whose hub.db holds these PCs (and `more_sql`) before tutorbay
// first starts; its admin is set up and logged in on `admin`.
class LabAdmin : public ::testing::Test {
 protected:
  void start(const std::vector<StoredPc>& pcs, const std::string& more_sql = "") {
    const fs::path hub_dir = xdg_.path() / "org.ploven.roomkeep" / "hub";
    fs::create_directories(hub_dir);
    db_path_ = hub_dir / "hub.db";
    {
      // The schema has to exist before the INSERTs below can run. The inner block closes this
      // connection before exec() opens its own.
      auto db = hub::store::Database::open(db_path_.string());
      ASSERT_TRUE(db.has_value());
      ASSERT_TRUE(hub::store::open_database(*db).has_value());
    }
    std::string sql;
    for (const auto& pc : pcs) {
      // Each PC gets a device row and a certificate row that points to it. For {"pc-2", "beta",
      // "Front"} the name is 'Front' and the fingerprint is 'fp-pc-2'. `revoked` isn't set here,
      // so it starts at the schema's default.
      sql += "INSERT INTO devices (id, hostname, os, agent_version, mac, first_seen, last_seen, name) VALUES ('" +
             pc.id + "', '" + pc.hostname + "', 'Linux', '0.1.0', NULL, 1, 1, " +
             (pc.name ? "'" + *pc.name + "'" : std::string("NULL")) + ");" +
             "INSERT INTO certs (fingerprint, device_id, issued) VALUES ('fp-" + pc.id + "', '" + pc.id + "', 1);";
    }
    exec(db_path_, sql + more_sql);
    hub_ = std::make_unique<Tutorbay>(TUTORBAY_PATH, hub::testing::TutorbayOptions{.xdg = xdg_.path()});
    ASSERT_TRUE(hub_->ready()) << hub_->log();
    admin_ = connect();
    auto setup = admin_->setup(kAdmin, kAdminPin);
    ASSERT_TRUE(setup && setup->ok) << hub_->log();
    // Drops the events that setup and login caused, so that what a test reads next comes from its
    // own requests.
    admin_->drain();
  }

  std::unique_ptr<ConsoleClient> connect() { return ConsoleClient::connect("127.0.0.1", hub_->console_port()); }

  // A second console with the admin logged in, its login events read.
  std::unique_ptr<ConsoleClient> second_admin() {
    // Both consoles are drained at the end, as the second login may also have sent something to
    // `admin_`. A test can then compare the next events on either console exactly.
    auto console = connect();
    auto result = console->login(kAdmin, kAdminPin);
    EXPECT_TRUE(result && result->ok);
    console->drain();
    admin_->drain();
    return console;
  }

  bool restart() {
    // The old console goes before its hub does. The new one asks for the port again in connect()
    // and logs in instead of setting up, because the account is already in hub.db. The login
    // events are left unread.
    admin_.reset();
    if (!hub_->restart()) return false;
    admin_ = connect();
    auto result = admin_->login(kAdmin, kAdminPin);
    return result && result->ok;
  }

  std::optional<std::string> answer(const pr::ConsoleMessage& message) {
    // Gives nullopt for success, the hub's error text for a refusal, and the text "no answer" when
    // no reply came. A lost reply therefore can't pass for success where a test expects nullopt.
    auto done = admin_->request_done(message);
    if (!done) return std::string("no answer");
    return done->error;
  }

  std::vector<pr::AuditEntry> audit(const std::string& action) {
    // The tests read rows[0] as the newest entry. The limit of 100 also caps what a test can
    // count: comparing sizes before and after works while the action has fewer rows than that.
    auto page = admin_->request(pr::msg::Audit{.request_id = admin_->request_id(), .limit = 100, .action = action});
    if (!page || !std::holds_alternative<pr::ev::Audit>(*page)) {
      ADD_FAILURE() << "no audit page";
      return {};
    }
    return std::get<pr::ev::Audit>(*page).entries;
  }

  // The events of one kind among `events`.
  template <class E>
  static std::vector<E> of(const std::vector<pr::ConsoleEvent>& events) {
    // Keeps the order of arrival and skips the other kinds, so one drained list can be searched
    // several times for different events.
    std::vector<E> found;
    for (const auto& event : events) {
      if (const auto* typed = std::get_if<E>(&event)) found.push_back(*typed);
    }
    return found;
  }

  // The PCs of the login snapshot.
  std::vector<pr::DeviceView> snapshot_at_login() {
    // The snapshot comes with a login, so a fresh console logs in to get one. `admin_` is drained
    // as well, to keep this login out of its later checks.
    auto console = connect();
    auto result = console->login(kAdmin, kAdminPin);
    EXPECT_TRUE(result && result->ok);
    auto snapshots = of<pr::ev::Snapshot>(console->drain());
    admin_->drain();
    return snapshots.empty() ? std::vector<pr::DeviceView>{} : snapshots[0].devices;
  }
  pr::Room room_at_login() {
    auto console = connect();
    auto result = console->login(kAdmin, kAdminPin);
    EXPECT_TRUE(result && result->ok);
    auto rooms = of<pr::ev::Room>(console->drain());
    admin_->drain();
    // With no room event this gives a default Room, so a missing event shows up as a failed
    // comparison in the test.
    return rooms.empty() ? pr::Room{} : rooms[0].room;
  }

  // Members are destroyed in reverse order: first the console, then the hub process, and the
  // folder last. The folder must stay declared before `hub_`, which keeps its data there.
  TempFolder xdg_{"tutorbay-lab"};
  fs::path db_path_;
  std::unique_ptr<Tutorbay> hub_;
  std::unique_ptr<ConsoleClient> admin_;
};

TEST_F(LabAdmin, RenamingTheLab) {
  start({});
  auto other = second_admin();
  // Counted before the requests, so that the checks below measure growth and don't assume an empty
  // log.
  const auto rows_before = audit("rename_lab").size();

  // The current name with spaces around it: nothing happens.
  EXPECT_EQ(answer(pr::msg::RenameLab{.request_id = admin_->request_id(), .name = "  Computer Lab 1 \t"}),
            std::nullopt);
  // A rename that changes nothing must not reach the other console either.
  EXPECT_TRUE(other->quiet_for(300ms));
  EXPECT_EQ(audit("rename_lab").size(), rows_before);
  EXPECT_EQ(answer(pr::msg::RenameLab{.request_id = admin_->request_id(), .name = std::string(61, 'x')}),
            "Enter a lab name of up to 60 characters.");

  ASSERT_EQ(answer(pr::msg::RenameLab{.request_id = admin_->request_id(), .name = " Science Room "}), std::nullopt);
  for (ConsoleClient* console : {admin_.get(), other.get()}) {
    // The list must hold exactly one event, which also shows that neither the unchanged name nor
    // the refused one was announced.
    EXPECT_EQ(of<pr::ev::Lab>(console->drain()), std::vector<pr::ev::Lab>{{.name = "Science Room"}});
  }
  auto rows = audit("rename_lab");
  // One new row for three requests: the refused name left no audit entry either.
  ASSERT_EQ(rows.size(), rows_before + 1);
  EXPECT_EQ(rows[0].targets, "Science Room");
  EXPECT_EQ(rows[0].detail, "Computer Lab 1 → Science Room");
  EXPECT_EQ(rows[0].actor, "Ann (admin)");

  ASSERT_TRUE(restart()) << hub_->log();
  // This welcome comes from the restarted process, so the name must have been read back from the
  // data folder.
  ASSERT_TRUE(admin_->welcome().has_value());
  EXPECT_EQ(admin_->welcome()->lab_name, "Science Room");
}

TEST_F(LabAdmin, RenamingPcs) {
  // pc-3 bears the host name of pc-2. That is no clash while pc-2 is called "Front", but it blocks
  // removing that name, as one case below tries.
  start({{"pc-1", "alpha", std::nullopt}, {"pc-2", "beta", "Front"}, {"pc-3", "gamma", "beta"}});
  // 32 characters but 33 bytes in UTF-8, so a limit counted in bytes would refuse it.
  const std::string k32 = std::string(31, 'n') + "ü";
  const std::string kRule = "Enter a PC name of up to 32 characters.";
  const std::string kTaken = "Another PC already has this name.";
  struct Case {
    const char* name;
    std::string device, new_name;
    std::optional<std::string> answer;
    std::optional<std::string> name_after;  // of `device`
  };
  // The cases build on each other and must stay in this order. The two refused names expect k32 to
  // be still there from the first case, and "alpha" then clears it: a PC's own host name is stored
  // as no name.
  const Case kCases[] = {
      {"32 characters", "pc-1", k32, std::nullopt, k32},
      {"33 characters", "pc-1", k32 + "n", kRule, k32},
      {"a tab", "pc-1", "Back\t2", kRule, k32},
      {"its own host name", "pc-1", "alpha", std::nullopt, std::nullopt},
      {"another PC's host name in other letter case", "pc-2", "ALPHA", kTaken, "Front"},
      {"removing a name when the host name is another PC's name", "pc-2", "", kTaken, "Front"},
      {"an unknown id", "pc-9", "Nine", "unknown PC", std::nullopt},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(answer(pr::msg::RenamePc{.request_id = admin_->request_id(), .device_id = c.device, .name = c.new_name}),
              c.answer);
    // pc-9 has no row, so there is no stored name to compare.
    if (c.device != "pc-9") {
      EXPECT_EQ(text_of(db_path_, "SELECT name FROM devices WHERE id = '" + c.device + "'"), c.name_after);
    }
  }
  // The table's successful renames left device events behind. Without this drain the count of one
  // below would fail.
  admin_->drain();

  ASSERT_EQ(answer(pr::msg::RenamePc{.request_id = admin_->request_id(), .device_id = "pc-1", .name = "Window 1"}),
            std::nullopt);
  auto devices = of<pr::ev::Device>(admin_->drain());
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_EQ(devices[0].device.id, "pc-1");
  EXPECT_EQ(devices[0].device.name, "Window 1");
  auto rows = audit("rename_pc");
  ASSERT_FALSE(rows.empty());
  EXPECT_EQ(rows[0].targets, "Window 1");
  // The old name is "alpha" because the table ended with pc-1 having no name of its own.
  EXPECT_EQ(rows[0].detail, "alpha → Window 1");

  ASSERT_TRUE(restart()) << hub_->log();
  std::optional<std::string> kept;
  for (const auto& pc : snapshot_at_login()) {
    if (pc.id == "pc-1") kept = pc.name;
  }
  EXPECT_EQ(kept, "Window 1");
}

TEST_F(LabAdmin, RemovingAPcThatIsNotConnected) {
  // Both PCs appear in the locks, the web rules and the room, so the test can show that removing
  // pc-1 leaves pc-2's part of each in place.
  start({{"pc-1", "alpha", std::nullopt}, {"pc-2", "beta", std::nullopt}},
        R"(INSERT INTO settings (key, value) VALUES ('locks', '{"pc-1":"eyes front","pc-2":null}'),)"
        R"( ('web', '{"pc-1":{"internet_off":true,"blocked":["example.com"]},"pc-2":{"internet_off":true}}'),)"
        R"( ('room', '{"rows":5,"cols":6,"seats":[{"device_id":"pc-1","seat":{"row":0,"col":0}},)"
        R"({"device_id":"pc-2","seat":{"row":0,"col":1}}]}');)");
  auto other = second_admin();

  ASSERT_EQ(answer(pr::msg::Unpair{.request_id = admin_->request_id(), .device_id = "pc-1"}), std::nullopt);
  const pr::Room left{.rows = 5, .cols = 6, .seats = {{.device_id = "pc-2", .seat = {0, 1}}}};
  for (ConsoleClient* console : {admin_.get(), other.get()}) {
    // Drained once into a variable, because a second drain would no longer find the events that
    // the first one took.
    auto events = console->drain();
    auto snapshots = of<pr::ev::Snapshot>(events);
    ASSERT_EQ(snapshots.size(), 1u);
    ASSERT_EQ(snapshots[0].devices.size(), 1u);
    EXPECT_EQ(snapshots[0].devices[0].id, "pc-2");
    EXPECT_EQ(of<pr::ev::Room>(events), std::vector<pr::ev::Room>{{.room = left}});
  }
  // The certificate row outlives its device row and is marked as revoked.
  EXPECT_EQ(text_of(db_path_, "SELECT revoked FROM certs WHERE device_id = 'pc-1'"), "1");
  EXPECT_EQ(text_of(db_path_, "SELECT id FROM devices WHERE id = 'pc-1'"), std::nullopt);
  // The setting is written anew as a whole, not cut down: pc-2's plain null comes back as an
  // object with both fields. In the same way its web entry gains an empty `blocked` list.
  EXPECT_EQ(text_of(db_path_, "SELECT value FROM settings WHERE key = 'locks'"),
            R"({"pc-2":{"message":null,"blank":false}})");
  EXPECT_EQ(text_of(db_path_, "SELECT value FROM settings WHERE key = 'web'"),
            R"({"pc-2":{"internet_off":true,"blocked":[]}})");
  auto rows = audit("unpair");
  ASSERT_EQ(rows.size(), 1u);
  // The audit entry still names the PC by its host name, although its row is gone.
  EXPECT_EQ(rows[0].targets, "alpha");
  EXPECT_EQ(answer(pr::msg::Unpair{.request_id = admin_->request_id(), .device_id = "pc-1"}), "unknown PC");
}

TEST_F(LabAdmin, ArrangingTheRoom) {
  start({{"a", "host-a", std::nullopt},
         {"b", "host-b", std::nullopt},
         {"c", "host-c", std::nullopt},
         {"d", "host-d", std::nullopt}});
  auto seat = [&](std::string id, std::optional<pr::Seat> where) {
    return answer(pr::msg::SetSeat{.request_id = admin_->request_id(), .device_id = std::move(id), .seat = where});
  };
  auto size = [&](std::uint8_t rows, std::uint8_t cols) {
    return answer(pr::msg::SetRoom{.request_id = admin_->request_id(), .rows = rows, .cols = cols});
  };
  auto at = [](std::string id, std::uint8_t row, std::uint8_t col) {
    return pr::Placement{.device_id = std::move(id), .seat = {row, col}};
  };
  const std::string kSize = "a room has 1 to 12 rows and 1 to 12 columns";
  // `request` is a function so that it runs when its turn comes, with a fresh request id and on
  // the room that the earlier steps left.
  struct Step {
    const char* name;
    std::function<std::optional<std::string>()> request;
    std::optional<std::string> answer;
    std::optional<pr::Room> sent;  // the `room` event, none for no event
  };
  // One continuous story, so no step can be moved or dropped alone. The seats are compared in
  // order, and a PC that is placed goes to the end of the list.
  const Step kSteps[] = {
      {"0 rows", [&] { return size(0, 6); }, kSize, std::nullopt},
      {"13 rows", [&] { return size(13, 6); }, kSize, std::nullopt},
      {"a seats",
       [&] {
         return seat("a", pr::Seat{0, 4});
       },
       std::nullopt, pr::Room{5, 6, {at("a", 0, 4)}}},
      {"b seats",
       [&] {
         return seat("b", pr::Seat{1, 1});
       },
       std::nullopt, pr::Room{5, 6, {at("a", 0, 4), at("b", 1, 1)}}},
      {"c seats",
       [&] {
         return seat("c", pr::Seat{2, 5});
       },
       std::nullopt, pr::Room{5, 6, {at("a", 0, 4), at("b", 1, 1), at("c", 2, 5)}}},
      {"6 columns shrunk to 4", [&] { return size(5, 4); }, std::nullopt, pr::Room{5, 4, {at("b", 1, 1)}}},
      {"c seats again",
       [&] {
         // Shrinking to 4 columns left columns 0 to 3, so "a" in column 4 and "c" in column 5 lost
         // their desks while "b" in column 1 stayed. "c" now comes back as a new placement.
         return seat("c", pr::Seat{0, 0});
       },
       std::nullopt, pr::Room{5, 4, {at("b", 1, 1), at("c", 0, 0)}}},
      {"an unplaced PC onto an occupied desk",
       [&] {
         // "d" has no desk to give in exchange, so "b" loses its place.
         return seat("d", pr::Seat{1, 1});
       },
       std::nullopt, pr::Room{5, 4, {at("c", 0, 0), at("d", 1, 1)}}},
      {"a placed PC onto an occupied desk",
       [&] {
         // "c" does have a desk, so the two swap: "d" moves to row 0, column 0.
         return seat("c", pr::Seat{1, 1});
       },
       std::nullopt, pr::Room{5, 4, {at("d", 0, 0), at("c", 1, 1)}}},
      {"the last placement again",
       [&] {
         // "c" is already last in the list and at this desk, so nothing changes and no event goes
         // out.
         return seat("c", pr::Seat{1, 1});
       },
       std::nullopt, std::nullopt},
      {"a placement with another after it",
       [&] {
         // "d" is at this desk already, but "c" was placed after it. Placing it again moves it to
         // the end of the list, and that new order is sent.
         return seat("d", pr::Seat{0, 0});
       },
       std::nullopt, pr::Room{5, 4, {at("c", 1, 1), at("d", 0, 0)}}},
      {"a desk outside the room",
       [&] {
         // The same desk was valid in the third step, when the room had 6 columns.
         return seat("a", pr::Seat{0, 4});
       },
       "that desk is outside the room", std::nullopt},
      {"no seat", [&] { return seat("c", std::nullopt); }, std::nullopt, pr::Room{5, 4, {at("d", 0, 0)}}},
  };
  for (const auto& step : kSteps) {
    SCOPED_TRACE(step.name);
    EXPECT_EQ(step.request(), step.answer);
    // Drained in every step, so that an event is compared with the request that caused it.
    auto rooms = of<pr::ev::Room>(admin_->drain(150ms));
    if (step.sent) {
      EXPECT_EQ(rooms, std::vector<pr::ev::Room>{{.room = *step.sent}});
    } else {
      EXPECT_TRUE(rooms.empty());
    }
  }
  ASSERT_TRUE(restart()) << hub_->log();
  // The shrunken size and the one remaining seat must both survive the restart.
  EXPECT_EQ(room_at_login(), (pr::Room{5, 4, {at("d", 0, 0)}}));
}

}  // namespace
}  // namespace lab::e2e
