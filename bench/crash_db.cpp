// Crash safety of hub.db: runs the real `tutorbay` under load from consoles
// (accounts added, the lab renamed, the room and usage-report settings
// changed, audit pages read), kills it with SIGKILL at a random moment, starts
// it again on the same data folder, and checks after every kill that
//   - it starts and serves again;
//   - PRAGMA integrity_check says "ok";
//   - the audit chain verifies from its first row;
//   - every write a console was told had succeeded is still there: each
//     account whose add_user got a `done` without error, each audit row a
//     console saw, and the lab name of the last acknowledged rename (or of
//     the one still unanswered when the hub died).
// Prints one line per kill and a summary; exits 1 on the first failure.
//
//   lab_crash_db --tutorbay PATH [--kills N] [--seed S] [--max-ms MS]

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
#include "hub/testing/tutorbay_process.hpp"
#include "protocol/console.hpp"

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
};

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
    {
      std::lock_guard lock(acked.mutex);
      acked.lab_name_in_flight = name;
    }
    auto renamed = console->request_done(pr::msg::RenameLab{.request_id = console->request_id(), .name = name}, 3s);
    if (!renamed) {
      return;
    }
    if (renamed->ok) {
      std::lock_guard lock(acked.mutex);
      acked.lab_name = name;
      acked.lab_name_in_flight.reset();
    }
    const auto side = static_cast<std::uint8_t>(1 + n % 8);
    if (!console->request_done(pr::msg::SetRoom{.request_id = console->request_id(), .rows = side, .cols = side}, 3s) ||
        !console->request_done(pr::msg::SetUsageReports{.request_id = console->request_id(), .on = n % 2 == 0}, 3s)) {
      return;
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
  std::optional<std::vector<std::vector<std::optional<std::string>>>> rows(const char* sql) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db_, sql, -1, &statement, nullptr) != SQLITE_OK) {
      return std::nullopt;
    }
    std::vector<std::vector<std::optional<std::string>>> result;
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

// The first fault found in the restarted hub's data, none when all holds.
std::optional<std::string> check(const Tutorbay& hub, Acknowledged& acked, const std::string& lab_name) {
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
  return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
  std::string program;
  int kills = 200;
  std::uint64_t seed = std::random_device{}();
  int max_ms = 3000;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string_view flag = argv[i];
    if (flag == "--tutorbay") {
      program = argv[i + 1];
    } else if (flag == "--kills") {
      kills = std::atoi(argv[i + 1]);
    } else if (flag == "--seed") {
      seed = std::strtoull(argv[i + 1], nullptr, 10);
    } else if (flag == "--max-ms") {
      max_ms = std::atoi(argv[i + 1]);
    }
  }
  if (program.empty() || kills < 1 || max_ms < 1) {
    std::fprintf(stderr, "usage: %s --tutorbay PATH [--kills N] [--seed S] [--max-ms MS]\n", argv[0]);
    return 2;
  }
  std::printf("crash_db: %d kills, seed %llu\n", kills, static_cast<unsigned long long>(seed));
  std::mt19937_64 random(seed);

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

  Acknowledged acked;
  int starting_kills = 0;
  for (int round = 1; round <= kills; ++round) {
    const auto delay = std::chrono::milliseconds(50 + random() % static_cast<std::uint64_t>(max_ms));
    std::atomic<bool> stop = false;
    std::vector<std::thread> load;
    const auto port = hub.console_port();
    load.emplace_back(add_users, port, token, round, 1, std::ref(acked), std::cref(stop));
    load.emplace_back(add_users, port, token, round, 2, std::ref(acked), std::cref(stop));
    load.emplace_back(change_settings, port, token, round, std::ref(acked), std::cref(stop));
    load.emplace_back(read_audit, port, token, std::ref(acked), std::cref(stop));
    std::this_thread::sleep_for(delay);
    hub.child()->signal(SIGKILL);
    (void)hub.child()->wait_exit(10s);
    stop = true;
    for (auto& thread : load) {
      thread.join();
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
      std::fprintf(stderr, "crash_db: kill %d: tutorbay did not start again:\n%s\n", round, hub.log().c_str());
      return 1;
    }
    auto console = ConsoleClient::connect("127.0.0.1", hub.console_port());
    if (!console || !console->welcome()) {
      std::fprintf(stderr, "crash_db: kill %d: the restarted hub sends no welcome\n", round);
      return 1;
    }
    if (auto fault = check(hub, acked, console->welcome()->lab_name)) {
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
    std::printf("crash_db: kill %d after %lld ms%s: ok (%zu accounts, %zu audit rows acknowledged so far)\n", round,
                static_cast<long long>(delay.count()), while_starting ? " (and one while starting)" : "",
                acked.users.size(), acked.audit_rows.size());
    std::fflush(stdout);
  }
  // A run in which no write was ever acknowledged proved nothing.
  if (acked.users.empty() || acked.audit_rows.empty()) {
    std::fprintf(stderr, "crash_db: the consoles got no write acknowledged; give the hub more time (--max-ms)\n");
    return 1;
  }
  std::printf(
      "crash_db: %zu accounts and %zu audit rows acknowledged; %d kills under load and %d while starting: "
      "no failed start, no integrity error, no broken chain, no lost acknowledged write\n",
      acked.users.size(), acked.audit_rows.size(), kills, starting_kills);
  return 0;
}
