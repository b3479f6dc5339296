// Usage counting and the usage-report settings through the real tutorbay
// with the console test client.
#include <sqlite3.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <sstream>

#include "hub/testing/console_client.hpp"
#include "hub/testing/tutorbay_process.hpp"
#include "protocol/json.hpp"

namespace lab::e2e {
namespace {

namespace pr = protocol;
using namespace std::chrono_literals;
using hub::testing::ConsoleClient;
using hub::testing::event_types;
using hub::testing::Tutorbay;
using hub::testing::TutorbayOptions;

constexpr const char* kZone = "EST5";
constexpr const char* kAdmin = "Ann";
constexpr const char* kAdminPin = "246810";
constexpr const char* kTeacher = "Ben";
constexpr const char* kTeacherPin = "135791";

// The local date in the hubs' zone, `days_back` days before today.
std::string local_date(int days_back = 0) {
  const std::time_t now = std::time(nullptr) - static_cast<std::time_t>(days_back) * 86'400 - 5 * 3600;
  std::tm utc{};
  ::gmtime_r(&now, &utc);
  char text[16];
  std::strftime(text, sizeof text, "%Y-%m-%d", &utc);
  return text;
}

// Local midnight of today in the hubs' zone, in ms.
std::int64_t local_midnight_ms(int days_back) {
  const std::time_t now = std::time(nullptr) - 5 * 3600;
  const std::time_t midnight = now - now % 86'400 - static_cast<std::time_t>(days_back) * 86'400;
  return (static_cast<std::int64_t>(midnight) + 5 * 3600) * 1000;
}

TutorbayOptions options(std::map<std::string, std::string> env = {}) {
  env["TZ"] = kZone;
  return TutorbayOptions{.env = std::move(env)};
}

class Db {
 public:
  explicit Db(const std::filesystem::path& path) {
    EXPECT_EQ(sqlite3_open((path / "hub.db").c_str(), &db_), SQLITE_OK);
    sqlite3_busy_timeout(db_, 5000);
  }
  ~Db() { sqlite3_close(db_); }
  void exec(const std::string& sql) {
    char* error = nullptr;
    EXPECT_EQ(sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "") << sql;
    sqlite3_free(error);
  }
  std::optional<std::string> text(const std::string& sql) {
    sqlite3_stmt* stmt = nullptr;
    std::optional<std::string> out;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK && sqlite3_step(stmt) == SQLITE_ROW &&
        sqlite3_column_text(stmt, 0) != nullptr)
      out = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
    sqlite3_finalize(stmt);
    return out;
  }

 private:
  sqlite3* db_ = nullptr;
};

// minutes_on and hub_starts of today's stored row.
std::pair<std::uint64_t, std::uint64_t> todays_counts(const Tutorbay& hub) {
  Db db(hub.hub_dir());
  auto data = db.text("SELECT data FROM usage_days WHERE day = '" + local_date() + "'");
  if (!data) return {0, 0};
  auto value = pr::json::parse(*data);
  if (!value) return {0, 0};
  return {value->find("minutes_on")->as_u64(), value->find("hub_starts")->as_u64()};
}

TEST(UsageCounts, FirstSampleAndStartAreSavedWhenTheHubStops) {
  Tutorbay hub(TUTORBAY_PATH, options());
  for (std::uint64_t run = 1; run <= 2; ++run) {
    SCOPED_TRACE(run);
    if (run == 2) {
      ASSERT_TRUE(hub.restart()) << hub.log();
    } else {
      ASSERT_TRUE(hub.ready()) << hub.log();
    }
    auto console = ConsoleClient::connect("127.0.0.1", hub.console_port());
    ASSERT_TRUE(console->welcome().has_value());
    ASSERT_EQ(hub.stop(), std::optional<int>(0)) << hub.log();
    EXPECT_EQ(todays_counts(hub), std::pair(run, run)) << hub.log();
  }
}

class UsageSettings : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(hub_.ready()) << hub_.log();
    admin_ = connect();
    auto setup = admin_->setup(kAdmin, kAdminPin);
    ASSERT_TRUE(setup && setup->ok) << hub_.log();
    admin_->drain();
    auto added = admin_->request_done(
        pr::msg::AddUser{.request_id = "add", .name = kTeacher, .pin = kTeacherPin, .role = pr::Role::teacher});
    ASSERT_TRUE(added && added->ok);
    admin_->drain();
  }

  std::unique_ptr<ConsoleClient> connect() { return ConsoleClient::connect("127.0.0.1", hub_.console_port()); }
  std::unique_ptr<ConsoleClient> logged_in(const char* name, const char* pin) {
    auto console = connect();
    auto result = console->login(name, pin);
    EXPECT_TRUE(result && result->ok);
    console->drain();
    return console;
  }
  std::vector<pr::AuditEntry> audit(const std::string& action) {
    auto answer = admin_->request(pr::msg::Audit{.request_id = admin_->request_id(), .limit = 100, .action = action});
    if (!answer || !std::holds_alternative<pr::ev::Audit>(*answer)) return {};
    return std::get<pr::ev::Audit>(*answer).entries;
  }

  Tutorbay hub_{TUTORBAY_PATH, options()};
  std::unique_ptr<ConsoleClient> admin_;
};

TEST_F(UsageSettings, AdminTurnsReportsOffOnce) {
  auto other_admin = logged_in(kAdmin, kAdminPin);
  admin_->drain();
  auto ben = logged_in(kTeacher, kTeacherPin);
  admin_->drain();
  other_admin->drain();

  auto done = admin_->request_done(pr::msg::SetUsageReports{.request_id = admin_->request_id(), .on = false});
  ASSERT_TRUE(done && done->ok) << (done && done->error ? *done->error : "no answer");
  for (ConsoleClient* console : {admin_.get(), other_admin.get()}) {
    auto events = console->drain();
    ASSERT_EQ(event_types(events), std::vector<std::string>{"usage"});
    const auto& usage = std::get<pr::ev::Usage>(events[0]).usage;
    EXPECT_FALSE(usage.on);
    EXPECT_FALSE(usage.sends);  // LAB_REPORT_URL=off
  }
  EXPECT_TRUE(ben->quiet_for(300ms));
  auto rows = audit("usage_reports_off");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].targets, "PLOVEN");
  EXPECT_EQ(rows[0].actor, "Ann (admin)");

  // Again: done and nothing else.
  done = admin_->request_done(pr::msg::SetUsageReports{.request_id = admin_->request_id(), .on = false});
  ASSERT_TRUE(done && done->ok);
  EXPECT_TRUE(admin_->drain().empty());
  EXPECT_TRUE(other_admin->quiet_for(300ms));
  EXPECT_EQ(audit("usage_reports_off").size(), 1u);

  // A teacher is refused.
  done = ben->request_done(pr::msg::SetUsageReports{.request_id = "t1", .on = true});
  ASSERT_TRUE(done.has_value());
  EXPECT_FALSE(done->ok);
  EXPECT_EQ(done->error, std::optional<std::string>("Only lab admins can do this."));
  EXPECT_TRUE(audit("usage_reports_on").empty());
}

TEST_F(UsageSettings, PreviewShowsTheFinishedDaysAndThePcs) {
  ASSERT_EQ(hub_.stop(), std::optional<int>(0));
  {
    Db db(hub_.hub_dir());
    const std::string yesterday = local_date(1);
    db.exec("INSERT OR REPLACE INTO usage_days (day, data) VALUES ('" + yesterday + "', '{\"day\":\"" + yesterday +
            "\",\"minutes_on\":50,\"teacher_minutes\":7,\"hours\":[1]}')");
    // Two rows of yesterday, one just after its midnight, one of the day before.
    const std::int64_t start = local_midnight_ms(1);
    for (const std::int64_t at : {start, start + 3'600'000, start - 1})
      db.exec("INSERT INTO audit (at, actor, action, targets, sent, ok, detail, prev_hash, hash) VALUES (" +
              std::to_string(at) + ", 'Ann (admin)', 'lock', 'All PCs', 3, 2, NULL, '', 'x')");
    for (const char* id : {"pc-1", "pc-2"})
      db.exec(std::string("INSERT INTO devices (id, hostname, os, agent_version, first_seen, last_seen) VALUES ('") +
              id + "', '" + id + "', 'Windows 11 Pro', '0.1.10', 1, 1)");
  }
  ASSERT_TRUE(hub_.restart()) << hub_.log();
  admin_ = logged_in(kAdmin, kAdminPin);
  auto done = admin_->request_done(pr::msg::SetUsageReports{.request_id = admin_->request_id(), .on = false});
  ASSERT_TRUE(done && done->ok);
  admin_->drain();

  auto answer = admin_->request(pr::msg::PreviewUsageReport{.request_id = "p1"});
  ASSERT_TRUE(answer && std::holds_alternative<pr::ev::UsagePreview>(*answer));
  const std::string report = std::get<pr::ev::UsagePreview>(*answer).report;
  EXPECT_TRUE(report.starts_with("{\n  \"schema\": 1,\n  \"lab\": \"")) << report;
  auto value = pr::json::parse(report);
  ASSERT_TRUE(value.has_value()) << report;
  EXPECT_EQ(value->find("pcs")->find("total")->as_u64(), 2u);
  EXPECT_EQ(value->find("pcs")->find("os")->find("Windows 11 Pro")->as_u64(), 2u);
  EXPECT_EQ(value->find("accounts")->find("admins")->as_u64(), 1u);
  EXPECT_EQ(value->find("accounts")->find("teachers")->as_u64(), 1u);
  const auto& days = value->find("days")->as_array();
  ASSERT_EQ(days.size(), 1u) << report;
  EXPECT_EQ(days[0].find("day")->as_string(), local_date(1));
  EXPECT_EQ(days[0].find("teacher_minutes")->as_u64(), 7u);
  EXPECT_EQ(days[0].find("hours")->as_array().size(), 24u);
  const auto* lock = days[0].find("actions")->find("lock");
  ASSERT_NE(lock, nullptr) << report;
  EXPECT_EQ(lock->find("times")->as_u64(), 2u);
  EXPECT_EQ(lock->find("pcs")->as_u64(), 6u);
  EXPECT_EQ(lock->find("ok")->as_u64(), 4u);
}

TEST(UsageReportAddress, PlainHttpTurnsReportsOffWithOneWarning) {
  Tutorbay hub(TUTORBAY_PATH, options({{"LAB_REPORT_URL", "http://127.0.0.1:9/api/reports"}}));
  ASSERT_TRUE(hub.ready()) << hub.log();
  auto admin = ConsoleClient::connect("127.0.0.1", hub.console_port());
  auto setup = admin->setup(kAdmin, kAdminPin);
  ASSERT_TRUE(setup && setup->ok);
  const auto events = admin->drain();
  const pr::ev::Usage* usage = nullptr;
  for (const auto& event : events)
    if (const auto* found = std::get_if<pr::ev::Usage>(&event)) usage = found;
  ASSERT_NE(usage, nullptr);
  EXPECT_TRUE(usage->usage.on);
  EXPECT_FALSE(usage->usage.sends);

  const std::string log = hub.log();
  std::istringstream lines(log);
  int warnings = 0;
  for (std::string line; std::getline(lines, line);) {
    if (line.find("usage reports off: LAB_REPORT_URL is not an absolute https URL with a host") == std::string::npos)
      continue;
    ++warnings;
    EXPECT_NE(line.find(" warn "), std::string::npos) << line;
  }
  EXPECT_EQ(warnings, 1) << log;
}

}  // namespace
}  // namespace lab::e2e
