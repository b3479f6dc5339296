// Crash safety of hub.db: runs the real `tutorbay` under load from test PCs
// (they connect again after every restart, so their devices rows are
// upserted all the time) and consoles (accounts added, the lab and the PCs
// renamed, the room and usage-report settings changed, lock and unlock sent
// to every PC, audit pages read), kills it with SIGKILL at a random moment,
// starts it again on the same data folder, and checks after every kill that
//   - it starts and serves again;
//   - PRAGMA integrity_check says "ok";
//   - the audit chain verifies from its first row;
//   - every write a console was told had succeeded is still there: each
//     account whose add_user got a `done` without error, each audit row a
//     console saw, a devices row for each PC a console saw online, and the
//     lab name, room size, usage-report setting and PC names of the last
//     acknowledged change (or of the one still unanswered when the hub died);
//   - the usage record the hub saved when it last stopped cleanly is still
//     there: some rounds end with SIGTERM instead (and some of those with a
//     SIGKILL while the hub saves on its way out), and after each clean exit
//     the stored hub_starts of every day may only grow.
// Prints one line per kill and a summary; exits 1 on the first failure.
//
//   lab_crash_db --tutorbay PATH [--kills N] [--pcs N] [--seed S] [--max-ms MS]

#include <signal.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "hub/audit/audit_row.hpp"
#include "hub/testing/console_client.hpp"
#include "hub/testing/test_agent.hpp"
#include "hub/testing/tutorbay_process.hpp"
#include "labsim/pc_fleet.hpp"
#include "protocol/console.hpp"
#include "protocol/json.hpp"

namespace {

namespace pr = lab::protocol;
using lab::hub::testing::ConsoleClient;
using lab::hub::testing::Tutorbay;
using namespace std::chrono_literals;

constexpr const char* kAdmin = "Admin";
constexpr const char* kPin = "246810";

// What the consoles were told had succeeded, and what was in flight when the
// hub died.
struct Acknowledged {
  std::mutex mutex;
  std::set<std::string> users;
  std::map<std::uint64_t, pr::AuditEntry> audit_rows;
  std::optional<std::string> lab_name;            // the last rename answered ok
  std::optional<std::string> lab_name_in_flight;  // sent after it, unanswered
  std::optional<std::pair<int, int>> room;        // rows and columns, likewise
  std::optional<std::pair<int, int>> room_in_flight;
  std::optional<bool> usage_reports;
  std::optional<bool> usage_reports_in_flight;
  std::set<std::string> devices_online;         // PCs a console saw online
  std::map<std::string, std::string> pc_names;  // by device id
  std::map<std::string, std::string> pc_names_in_flight;
  std::map<std::string, std::uint64_t> hub_starts;  // by day, after a clean exit
};

// Keeps `value` as the one in flight, sends it with `send` and, when the hub
// answers ok, as the acknowledged one. False when no answer came.
template <class T, class Send>
bool acknowledged_change(Acknowledged& acked, std::optional<T>& confirmed, std::optional<T>& in_flight, T value,
                         Send send) {
  {
    std::lock_guard lock(acked.mutex);
    in_flight = value;
  }
  auto done = send();
  if (!done) {
    return false;
  }
  if (done->ok) {
    std::lock_guard lock(acked.mutex);
    confirmed = std::move(value);
    in_flight.reset();
  }
  return true;
}

// A console signed in as the admin: with the round's token when it still
// resumes (it spares a PIN check), else by PIN.
std::unique_ptr<ConsoleClient> signed_in(std::uint16_t port, const std::string& token) {
  auto console = ConsoleClient::connect("127.0.0.1", port);
  if (!console || !console->welcome()) {
    return nullptr;
  }
  auto auth = token.empty() ? std::nullopt : console->resume(token);
  if (!auth || !auth->ok) {
    auth = console->login(kAdmin, kPin);
  }
  if (!auth || !auth->ok) {
    return nullptr;
  }
  return console;
}

// Adds accounts until the hub stops answering.
void add_users(std::uint16_t port, std::string token, int round, int writer, Acknowledged& acked,
               const std::atomic<bool>& stop) {
  auto console = signed_in(port, token);
  for (int n = 0; console && !stop; ++n) {
    const std::string name = "u" + std::to_string(round) + "x" + std::to_string(writer) + "x" + std::to_string(n);
    auto done = console->request_done(
        pr::msg::AddUser{.request_id = console->request_id(), .name = name, .pin = kPin, .role = pr::Role::teacher},
        3s);
    if (!done) {
      return;
    }
    if (done->ok) {
      std::lock_guard lock(acked.mutex);
      acked.users.insert(name);
    }
  }
}

// Renames the lab and changes settings, one request at a time.
void change_settings(std::uint16_t port, std::string token, int round, Acknowledged& acked,
                     const std::atomic<bool>& stop) {
  auto console = signed_in(port, token);
  for (int n = 0; console && !stop; ++n) {
    const std::string name = "Lab " + std::to_string(round) + "-" + std::to_string(n);
    const int side = 1 + (round + n) % 8;
    const bool on = (round + n) % 2 == 0;
    if (!acknowledged_change(acked, acked.lab_name, acked.lab_name_in_flight, name,
                             [&] {
                               return console->request_done(
                                   pr::msg::RenameLab{.request_id = console->request_id(), .name = name}, 3s);
                             }) ||
        !acknowledged_change(acked, acked.room, acked.room_in_flight, std::pair(side, side),
                             [&] {
                               return console->request_done(pr::msg::SetRoom{.request_id = console->request_id(),
                                                                             .rows = static_cast<std::uint8_t>(side),
                                                                             .cols = static_cast<std::uint8_t>(side)},
                                                            3s);
                             }) ||
        !acknowledged_change(acked, acked.usage_reports, acked.usage_reports_in_flight, on, [&] {
          return console->request_done(pr::msg::SetUsageReports{.request_id = console->request_id(), .on = on}, 3s);
        })) {
      return;
    }
  }
}

// Renames the PCs one after another and sends lock and unlock to all of
// them (each an audit row, and a "locks" setting the hub remembers).
void administer_pcs(std::uint16_t port, std::string token, int round, const std::vector<std::string>& pcs,
                    Acknowledged& acked, const std::atomic<bool>& stop) {
  auto console = signed_in(port, token);
  for (std::size_t n = 0; console && !stop; ++n) {
    const std::string& id = pcs[n % pcs.size()];
    const std::string name = "Seat " + std::to_string(round) + "-" + std::to_string(n);
    {
      std::lock_guard lock(acked.mutex);
      acked.pc_names_in_flight[id] = name;
    }
    auto renamed = console->request_done(
        pr::msg::RenamePc{.request_id = console->request_id(), .device_id = id, .name = name}, 3s);
    if (!renamed) {
      return;
    }
    if (renamed->ok) {
      std::lock_guard lock(acked.mutex);
      acked.pc_names[id] = name;
      acked.pc_names_in_flight.erase(id);
    }
    pr::Action action = pr::action::Unlock{};
    if (n % 2 == 0) {
      action = pr::action::Lock{};
    }
    if (!console->request(pr::msg::Command{.request_id = console->request_id(), .targets = pcs, .action = action},
                          15s)) {
      return;
    }
  }
}

// Keeps every PC a console is shown online: the hub saves a PC's devices row
// before it shows the PC online.
void watch_devices(std::uint16_t port, std::string token, Acknowledged& acked, const std::atomic<bool>& stop) {
  auto console = signed_in(port, token);
  while (console && !stop && !console->ws().ended()) {
    auto event = console->next(200ms);
    if (!event) {
      continue;
    }
    std::vector<const pr::DeviceView*> views;
    if (auto* snapshot = std::get_if<pr::ev::Snapshot>(&*event)) {
      for (const auto& device : snapshot->devices) {
        views.push_back(&device);
      }
    } else if (auto* device = std::get_if<pr::ev::Device>(&*event)) {
      views.push_back(&device->device);
    }
    std::lock_guard lock(acked.mutex);
    for (const auto* view : views) {
      if (view->presence == pr::Presence::online) {
        acked.devices_online.insert(view->id);
      }
    }
  }
}

// Reads the newest audit rows and keeps each one it saw.
void read_audit(std::uint16_t port, std::string token, Acknowledged& acked, const std::atomic<bool>& stop) {
  auto console = signed_in(port, token);
  while (console && !stop) {
    auto answer = console->request(pr::msg::Audit{.request_id = console->request_id(), .limit = 20}, 3s);
    if (!answer) {
      return;
    }
    if (auto* page = std::get_if<pr::ev::Audit>(&*answer)) {
      std::lock_guard lock(acked.mutex);
      for (const auto& entry : page->entries) {
        acked.audit_rows.emplace(entry.id, entry);
      }
    }
  }
}

using Rows = std::vector<std::vector<std::optional<std::string>>>;

// A read-only connection to hub.db beside the running hub (WAL lets both in).
class Db {
 public:
  explicit Db(const std::filesystem::path& path) {
    const std::string uri = "file:" + path.string() + "?mode=ro";
    if (sqlite3_open_v2(uri.c_str(), &db_, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr) != SQLITE_OK) {
      sqlite3_close(db_);
      db_ = nullptr;
    }
    if (db_) {
      sqlite3_busy_timeout(db_, 5000);
    }
  }
  ~Db() { sqlite3_close(db_); }
  Db(const Db&) = delete;
  Db& operator=(const Db&) = delete;
  bool open() const { return db_ != nullptr; }

  // Every row of `sql`, each column as text (null as none).
  std::optional<Rows> rows(const char* sql) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db_, sql, -1, &statement, nullptr) != SQLITE_OK) {
      return std::nullopt;
    }
    Rows result;
    int step = SQLITE_ROW;
    while ((step = sqlite3_step(statement)) == SQLITE_ROW) {
      auto& row = result.emplace_back();
      for (int column = 0; column < sqlite3_column_count(statement); ++column) {
        const auto* text = sqlite3_column_text(statement, column);
        row.push_back(text ? std::optional<std::string>(reinterpret_cast<const char*>(text)) : std::nullopt);
      }
    }
    sqlite3_finalize(statement);
    if (step != SQLITE_DONE) {
      return std::nullopt;
    }
    return result;
  }

 private:
  sqlite3* db_ = nullptr;
};

std::optional<std::map<std::string, std::uint64_t>> hub_starts_by_day(const Rows& rows);

// The rows and columns of a stored "room" setting; none when it does not
// read.
std::optional<std::pair<int, int>> room_size(const std::string& json) {
  auto room = pr::json::parse(json);
  const auto* rows = room ? room->find("rows") : nullptr;
  const auto* cols = room ? room->find("cols") : nullptr;
  if (!rows || !cols || rows->kind() != pr::json::Kind::u64 || cols->kind() != pr::json::Kind::u64) {
    return std::nullopt;
  }
  return std::pair(static_cast<int>(rows->as_u64()), static_cast<int>(cols->as_u64()));
}

// The first fault found in the restarted hub's data, none when all holds.
std::optional<std::string> check(const Tutorbay& hub, Acknowledged& acked, const std::string& lab_name,
                                 bool after_clean_exit) {
  Db db(hub.hub_dir() / "hub.db");
  if (!db.open()) {
    return "hub.db does not open";
  }
  auto integrity = db.rows("PRAGMA integrity_check");
  if (!integrity || integrity->size() != 1 || integrity->front().front() != "ok") {
    return "integrity_check is not ok";
  }

  auto audit =
      db.rows("SELECT id, at, actor, action, targets, sent, ok, detail, prev_hash, hash FROM audit ORDER BY id");
  if (!audit) {
    return "the audit table does not read";
  }
  std::string previous(lab::hub::audit::kGenesis);
  std::map<std::uint64_t, pr::AuditEntry> stored;
  for (const auto& row : *audit) {
    const lab::hub::store::AuditRow fields{.at = std::stoull(*row[1]),
                                           .actor = *row[2],
                                           .action = *row[3],
                                           .targets = *row[4],
                                           .sent = static_cast<std::uint32_t>(std::stoul(*row[5])),
                                           .ok = static_cast<std::uint32_t>(std::stoul(*row[6])),
                                           .detail = row[7]};
    if (*row[8] != previous || *row[9] != lab::hub::audit::audit_hash(previous, fields)) {
      return "the audit chain breaks at row " + *row[0];
    }
    previous = *row[9];
    stored.emplace(std::stoull(*row[0]), pr::AuditEntry{.id = std::stoull(*row[0]),
                                                        .at = fields.at,
                                                        .actor = fields.actor,
                                                        .action = fields.action,
                                                        .targets = fields.targets,
                                                        .sent = fields.sent,
                                                        .ok = fields.ok,
                                                        .detail = fields.detail});
  }

  auto users = db.rows("SELECT name FROM users");
  if (!users) {
    return "the users table does not read";
  }
  std::set<std::string> names;
  for (const auto& row : *users) {
    names.insert(*row[0]);
  }

  auto devices = db.rows("SELECT id, name FROM devices");
  auto settings = db.rows("SELECT key, value FROM settings");
  auto usage_days = db.rows("SELECT day, data FROM usage_days");
  if (!devices || !settings || !usage_days) {
    return "the devices, settings or usage_days table does not read";
  }
  std::map<std::string, std::optional<std::string>> device_names;
  for (const auto& row : *devices) {
    device_names.emplace(*row[0], row[1]);
  }
  std::map<std::string, std::string> setting;
  for (const auto& row : *settings) {
    setting.emplace(*row[0], *row[1]);
  }

  std::lock_guard lock(acked.mutex);
  for (const auto& name : acked.users) {
    if (!names.contains(name)) {
      return "the acknowledged account " + name + " is gone";
    }
  }
  for (const auto& [id, entry] : acked.audit_rows) {
    auto found = stored.find(id);
    if (found == stored.end() || !(found->second == entry)) {
      return "the audit row " + std::to_string(id) + " a console saw is gone or changed";
    }
  }
  if (acked.lab_name && lab_name != *acked.lab_name && lab_name != acked.lab_name_in_flight) {
    return "the lab is named \"" + lab_name + "\" after the acknowledged rename to \"" + *acked.lab_name + "\"";
  }
  if (acked.room) {
    const auto stored_room = room_size(setting["room"]);
    if (stored_room != acked.room && stored_room != acked.room_in_flight) {
      return "the room setting \"" + setting["room"] + "\" is not the acknowledged " +
             std::to_string(acked.room->first) + "x" + std::to_string(acked.room->second);
    }
  }
  if (acked.usage_reports) {
    const auto& stored_value = setting["usage_reports"];
    const auto matches = [&](std::optional<bool> on) { return on && stored_value == (*on ? "on" : "off"); };
    if (!matches(acked.usage_reports) && !matches(acked.usage_reports_in_flight)) {
      return "the usage_reports setting \"" + stored_value + "\" is not the acknowledged one";
    }
  }
  for (const auto& id : acked.devices_online) {
    if (!device_names.contains(id)) {
      return "the PC " + id + " a console saw online has no devices row";
    }
  }
  for (const auto& [id, name] : acked.pc_names) {
    const auto found = device_names.find(id);
    const auto in_flight = acked.pc_names_in_flight.find(id);
    if (found == device_names.end() || (found->second != name && (in_flight == acked.pc_names_in_flight.end() ||
                                                                  found->second != in_flight->second))) {
      return "the PC " + id + " lost its acknowledged name \"" + name + "\"";
    }
  }
  const auto starts = hub_starts_by_day(*usage_days);
  if (!starts) {
    return "a usage_days row does not read";
  }
  std::uint64_t total_before = 0;
  for (const auto& [day, count] : acked.hub_starts) {
    total_before += count;
    const auto found = starts->find(day);
    if (found == starts->end() || found->second < count) {
      return "the usage record of " + day + " lost the hub starts it had after a clean stop (" + std::to_string(count) +
             ")";
    }
  }
  if (after_clean_exit) {
    // The hub saves its usage record on its way out: a clean exit counts at
    // least the start it ended.
    std::uint64_t total = 0;
    for (const auto& [day, count] : *starts) {
      total += count;
    }
    if (total <= total_before) {
      return "the usage record was not saved at the clean stop (" + std::to_string(total) + " hub starts stored)";
    }
    acked.hub_starts = *starts;
  }
  // What the restarted hub holds now is the state the next round changes: a
  // change that was in flight and is stored is as good as acknowledged, and
  // the next round's first change replaces it as the one in flight.
  acked.lab_name = lab_name;
  acked.lab_name_in_flight.reset();
  if (setting.contains("room")) {
    acked.room = room_size(setting["room"]);
  }
  acked.room_in_flight.reset();
  if (setting.contains("usage_reports")) {
    acked.usage_reports = setting["usage_reports"] == "on";
  }
  acked.usage_reports_in_flight.reset();
  for (const auto& [id, name] : acked.pc_names_in_flight) {
    if (const auto found = device_names.find(id); found != device_names.end() && found->second) {
      acked.pc_names[id] = *found->second;
    }
  }
  acked.pc_names_in_flight.clear();
  return std::nullopt;
}

// Every stored day's hub_starts, or none when a row does not read.
std::optional<std::map<std::string, std::uint64_t>> hub_starts_by_day(const Rows& rows) {
  std::map<std::string, std::uint64_t> starts;
  for (const auto& row : rows) {
    auto data = pr::json::parse(*row[1]);
    const auto* count = data ? data->find("hub_starts") : nullptr;
    if (!count || count->kind() != pr::json::Kind::u64) {
      return std::nullopt;
    }
    starts.emplace(*row[0], count->as_u64());
  }
  return starts;
}

}  // namespace

int main(int argc, char** argv) {
  std::string program;
  int kills = 200;
  int pc_count = 12;
  std::uint64_t seed = std::random_device{}();
  int max_ms = 3000;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string_view flag = argv[i];
    if (flag == "--tutorbay") {
      program = argv[i + 1];
    } else if (flag == "--kills") {
      kills = std::atoi(argv[i + 1]);
    } else if (flag == "--pcs") {
      pc_count = std::atoi(argv[i + 1]);
    } else if (flag == "--seed") {
      seed = std::strtoull(argv[i + 1], nullptr, 10);
    } else if (flag == "--max-ms") {
      max_ms = std::atoi(argv[i + 1]);
    }
  }
  if (program.empty() || kills < 1 || pc_count < 1 || pc_count > 9999 || max_ms < 1) {
    std::fprintf(stderr, "usage: %s --tutorbay PATH [--kills N] [--pcs N] [--seed S] [--max-ms MS]\n", argv[0]);
    return 2;
  }
  std::printf("crash_db: %d kills, %d PCs, seed %llu\n", kills, pc_count, static_cast<unsigned long long>(seed));
  std::mt19937_64 random(seed);
  const auto started_at = std::chrono::steady_clock::now();

  Tutorbay hub(program);
  if (!hub.ready()) {
    std::fprintf(stderr, "crash_db: tutorbay did not start:\n%s\n", hub.log().c_str());
    return 1;
  }
  // The lab is set up before the first kill; each round then signs in once
  // and its consoles resume that sign-in.
  auto admin = ConsoleClient::connect("127.0.0.1", hub.console_port());
  auto set_up = admin ? admin->setup(kAdmin, kPin, "Crash Lab") : std::nullopt;
  if (!set_up || !set_up->ok || !set_up->token) {
    std::fprintf(stderr, "crash_db: the lab cannot be set up\n");
    return 1;
  }
  std::string token = *set_up->token;
  admin.reset();

  // The test PCs, enrolled in the lab once; they connect again by themselves
  // after every restart.
  auto lab = lab::hub::testing::TestLab::from_data_folder(hub.hub_dir());
  if (!lab) {
    std::fprintf(stderr, "crash_db: the lab CA does not read: %s\n", lab.error().describe().c_str());
    return 1;
  }
  std::vector<std::string> pc_ids;
  std::vector<lab::hub::testing::AgentIdentity> identities;
  for (int k = 1; k <= pc_count; ++k) {
    char id[24];
    std::snprintf(id, sizeof id, "CRASH-%04d", k);
    auto identity = lab->identity(id);
    if (!identity) {
      std::fprintf(stderr, "crash_db: no PC certificate: %s\n", identity.error().describe().c_str());
      return 1;
    }
    pc_ids.emplace_back(id);
    identities.push_back(std::move(*identity));
  }
  const auto wall_now =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch());
  if (auto enrolled = lab::hub::testing::enrol(hub.hub_dir(), identities, static_cast<std::uint64_t>(wall_now.count()));
      !enrolled) {
    std::fprintf(stderr, "crash_db: the PCs cannot be enrolled: %s\n", enrolled.error().describe().c_str());
    return 1;
  }
  lab::labsim::PcFleet fleet("127.0.0.1:" + std::to_string(hub.agent_port()), std::move(identities), std::string());
  fleet.start(500ms);

  Acknowledged acked;
  int starting_kills = 0;
  int clean_stops = 0;
  int shutdown_kills = 0;
  for (int round = 1; round <= kills; ++round) {
    const auto delay = std::chrono::milliseconds(50 + random() % static_cast<std::uint64_t>(max_ms));
    std::atomic<bool> stop = false;
    std::vector<std::thread> load;
    const auto port = hub.console_port();
    load.emplace_back(add_users, port, token, round, 1, std::ref(acked), std::cref(stop));
    load.emplace_back(add_users, port, token, round, 2, std::ref(acked), std::cref(stop));
    load.emplace_back(change_settings, port, token, round, std::ref(acked), std::cref(stop));
    load.emplace_back(administer_pcs, port, token, round, std::cref(pc_ids), std::ref(acked), std::cref(stop));
    load.emplace_back(watch_devices, port, token, std::ref(acked), std::cref(stop));
    load.emplace_back(read_audit, port, token, std::ref(acked), std::cref(stop));
    std::this_thread::sleep_for(delay);
    // Every fifth round stops the hub with SIGTERM, so that it saves its
    // usage record on the way out; half of those are killed while it does.
    const bool terminated = round % 5 == 2;
    bool clean_exit = false;
    bool unclean = false;
    std::optional<int> status;
    if (terminated) {
      hub.child()->signal(SIGTERM);
      const bool kill_while_stopping = random() % 2 == 0;
      if (kill_while_stopping) {
        std::this_thread::sleep_for(std::chrono::milliseconds(random() % 100));
        hub.child()->signal(SIGKILL);
      }
      status = hub.child()->wait_exit(20s);
      clean_exit = status == 0;
      unclean = !kill_while_stopping && !clean_exit;
      clean_stops += clean_exit ? 1 : 0;
      shutdown_kills += clean_exit ? 0 : 1;
    } else {
      hub.child()->signal(SIGKILL);
      (void)hub.child()->wait_exit(10s);
    }
    stop = true;
    for (auto& thread : load) {
      thread.join();
    }
    if (unclean) {
      std::fprintf(stderr, "crash_db: round %d: tutorbay did not stop cleanly on SIGTERM (status %d):\n%s\n", round,
                   status.value_or(-1), hub.log().c_str());
      return 1;
    }

    // Some starts are killed too, within 300 ms, while the hub opens and
    // migrates hub.db and loads its CA; then it starts once more.
    const bool while_starting = random() % 4 == 0;
    if (while_starting) {
      ++starting_kills;
      hub.start();
      std::this_thread::sleep_for(std::chrono::milliseconds(random() % 300));
      hub.child()->signal(SIGKILL);
      (void)hub.child()->wait_exit(10s);
    }
    hub.start();
    if (!hub.ready()) {
      // Tell a slow start from one that failed.
      std::string why = "it could not be started";
      if (hub.child()) {
        const auto status = hub.child()->wait_exit(0ms);
        if (hub.child()->pid() < 0) {
          why = status ? "it exited with status " + std::to_string(*status) : "it ended on a signal";
        } else {
          why = hub.ready(30s) ? "it listened within 40 s" : "it did not listen within 40 s";
        }
      }
      std::fprintf(stderr, "crash_db: kill %d: tutorbay did not start again within 10 s (%s):\n%s\n", round,
                   why.c_str(), hub.log().c_str());
      return 1;
    }
    auto console = ConsoleClient::connect("127.0.0.1", hub.console_port());
    if (!console || !console->welcome()) {
      std::fprintf(stderr, "crash_db: kill %d: the restarted hub sends no welcome\n", round);
      return 1;
    }
    if (auto fault = check(hub, acked, console->welcome()->lab_name, clean_exit)) {
      std::fprintf(stderr, "crash_db: kill %d after %lld ms: %s\n", round, static_cast<long long>(delay.count()),
                   fault->c_str());
      return 1;
    }
    auto auth = console->login(kAdmin, kPin);
    if (!auth || !auth->ok || !auth->token) {
      std::fprintf(stderr, "crash_db: kill %d: the restarted hub refuses the admin's sign-in\n", round);
      return 1;
    }
    token = *auth->token;
    std::lock_guard lock(acked.mutex);
    const char* how = !terminated ? "" : clean_exit ? " (a clean stop)" : " (killed while stopping)";
    std::printf(
        "crash_db: kill %d after %lld ms%s%s: ok (%zu accounts, %zu audit rows, %zu PCs online, %zu PC names "
        "acknowledged so far)\n",
        round, static_cast<long long>(delay.count()), how, while_starting ? " (and one while starting)" : "",
        acked.users.size(), acked.audit_rows.size(), acked.devices_online.size(), acked.pc_names.size());
    std::fflush(stdout);
  }
  fleet.stop();
  // A run in which no write was ever acknowledged proved nothing.
  if (acked.users.empty() || acked.audit_rows.empty() || acked.devices_online.empty()) {
    std::fprintf(stderr,
                 "crash_db: the consoles got no account, audit row or online PC acknowledged; give the hub more time "
                 "(--max-ms)\n");
    return 1;
  }
  const auto minutes =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started_at).count() / 60.0;
  std::printf(
      "crash_db: %zu accounts, %zu audit rows, %zu PCs online and %zu PC names acknowledged; %d SIGKILLs under load "
      "(%d of them while stopping), %d clean stops and %d kills while starting in %.1f min: no failed start, no "
      "integrity error, no broken chain, no lost acknowledged write\n",
      acked.users.size(), acked.audit_rows.size(), acked.devices_online.size(), acked.pc_names.size(),
      kills - clean_stops, shutdown_kills, clean_stops, starting_kills, minutes);
  return 0;
}
