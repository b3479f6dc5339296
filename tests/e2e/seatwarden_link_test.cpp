// The real seatwarden joined to the real tutorbay on loopback: it comes
// online in an admin's console, reports every heartbeat, answers commands,
// follows a renamed lab, comes back after the hub restarts, renews its
// certificate when asked, and leaves when stopped or removed.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <sstream>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "agent/program/device_id.hpp"
#include "agent/testing/scripted_app.hpp"
#include "base/clock.hpp"
#include "base/files.hpp"
#include "base/temp_folder.hpp"
#include "hub/store/database.hpp"
#include "hub/testing/console_client.hpp"
#include "hub/testing/seatwarden_process.hpp"
#include "hub/testing/test_agent.hpp"
#include "hub/testing/tutorbay_process.hpp"
#include "paired_pc.hpp"
#include "platform/host.hpp"
#include "platform/os_name.hpp"

namespace lab::e2e {
namespace {

namespace fs = std::filesystem;
namespace pr = protocol;
using namespace std::chrono_literals;
using hub::testing::ConsoleClient;
using hub::testing::Seatwarden;
using hub::testing::Tutorbay;

std::string read_text(const fs::path& path) {
  auto text = files::read_file(path);
  return text ? *text : "<missing>";
}

// How often `text` stands in `log`.
std::size_t count(const std::string& log, const std::string& text) {
  std::size_t found = 0;
  for (std::size_t at = 0; (at = log.find(text, at)) != std::string::npos; at += text.size()) ++found;
  return found;
}

// When the lines of `log` that hold `text` were logged: milliseconds from
// the midnight of the first one's day, read from the lines' own time stamps
// ("2026-01-31T08:15:42.123 ...").
std::vector<std::int64_t> log_times(const std::string& log, const std::string& text) {
  constexpr std::int64_t kDay = 86'400'000;
  std::vector<std::int64_t> times;
  std::int64_t days = 0;
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    if (line.find(text) == std::string::npos) continue;
    int hours = 0, minutes = 0, seconds = 0, millis = 0;
    if (line.size() < 23 ||
        std::sscanf(line.c_str() + 10, "T%2d:%2d:%2d.%3d", &hours, &minutes, &seconds, &millis) != 4)
      continue;
    std::int64_t at = ((hours * 60 + minutes) * 60 + seconds) * std::int64_t{1000} + millis + days;
    if (!times.empty() && at < times.back()) {
      days += kDay;  // past midnight
      at += kDay;
    }
    times.push_back(at);
  }
  return times;
}

class SeatwardenLink : public PairedPc {
 protected:
  bool online_within(std::chrono::milliseconds limit) {
    return device_event([](const pr::DeviceView& d) { return d.presence == pr::Presence::online; }, limit).has_value();
  }
};

TEST_F(SeatwardenLink, JoinsReportsEveryHeartbeatAndAnswersCommands) {
  auto agent = run();
  auto online = device_event([](const pr::DeviceView& d) { return d.presence == pr::Presence::online; });
  ASSERT_TRUE(online.has_value()) << agent->err() << hub_->log();
  EXPECT_EQ(online->hostname, platform::host_name().value_or("unknown"));
  EXPECT_EQ(online->os, platform::os_name());
  EXPECT_EQ(online->agent_version, "0.1.10");
  EXPECT_TRUE(agent->wait_for_log("joined lab lab=Room 7 hub=" + hub_address())) << agent->err();

  // A device event after every heartbeat, also when nothing changed.
  int events = 0;
  const auto start = std::chrono::steady_clock::now();
  while (events < 3 && std::chrono::steady_clock::now() - start < 10s) {
    auto seen = device_event([](const pr::DeviceView& d) { return d.presence == pr::Presence::online; }, 3s);
    ASSERT_TRUE(seen.has_value());
    EXPECT_TRUE(std::isfinite(seen->cpu_percent));
    ++events;
  }
  EXPECT_EQ(events, 3);

  // A lock is answered in time: with nobody signed in at the PC it is done,
  // and waits for the student app.
  auto answer = admin_->request(
      pr::msg::Command{.request_id = "lock-1", .targets = {device_id_}, .action = pr::action::Lock{}}, 20s);
  ASSERT_TRUE(answer && std::holds_alternative<pr::ev::CommandResult>(*answer));
  const auto& result = std::get<pr::ev::CommandResult>(*answer).result;
  EXPECT_EQ(result.sent, 1u);
  if (!online->user) {
    EXPECT_TRUE(result.failed.empty());
    EXPECT_TRUE(device_event([](const pr::DeviceView& d) { return d.locked; }).has_value());
  }

  // A renamed lab reaches the PC.
  auto renamed = admin_->request_done(pr::msg::RenameLab{.request_id = admin_->request_id(), .name = "Science"});
  ASSERT_TRUE(renamed && renamed->ok);
  EXPECT_TRUE(agent->wait_for_log("the lab has a new name lab=Science")) << agent->err();

  // SIGTERM: "stopping", status 0, offline in the console.
  agent->signal(SIGTERM);
  EXPECT_EQ(agent->wait_exit(10s), 0);
  EXPECT_NE(agent->err().find("stopping"), std::string::npos);
  EXPECT_TRUE(device_event([](const pr::DeviceView& d) { return d.presence != pr::Presence::online; }).has_value());
}

TEST_F(SeatwardenLink, AStudentAppIsShownTheLabAndItsHandReachesTheTeacher) {
  auto agent = run();
  ASSERT_TRUE(agent->wait_for_log("joined lab lab=Room 7")) << agent->err();
  agent::testing::AppThread runtime;
  auto connected = agent::testing::ScriptedApp::connect_when_served(
      runtime.executor(), (root_.path() / "run/ploven-lab/session.sock").string());
  ASSERT_TRUE(connected) << connected.error().describe() << agent->err();
  auto& app = **connected;
  ASSERT_TRUE(app.say_hello());
  ASSERT_TRUE(app.wait_for_frames(2));
  const auto first = app.received();
  EXPECT_TRUE(std::holds_alternative<pr::to_session::Status>(*first[0].message));
  EXPECT_EQ(std::get<pr::to_session::Capture>(*first[1].message).settings, std::nullopt);
  // Joined before the app came: its first status names the lab.
  EXPECT_EQ(app.statuses().front().lab, "Room 7");

  // A renamed lab: one new status with the new name.
  auto renamed = admin_->request_done(pr::msg::RenameLab{.request_id = admin_->request_id(), .name = "Science"});
  ASSERT_TRUE(renamed && renamed->ok);
  ASSERT_TRUE(app.wait_for_frames(3));
  EXPECT_EQ(app.statuses().back().lab, "Science");
  EXPECT_FALSE(app.wait_for_frames(4, 1500ms));

  // The hand with its note, cleaned, reaches the console and the app.
  ASSERT_TRUE(app.send(pr::from_session::RaiseHand{.note = " a\u0007b\nc "}));
  auto raised = device_event([](const pr::DeviceView& d) { return d.hand.has_value(); });
  ASSERT_TRUE(raised) << agent->err();
  EXPECT_EQ(raised->hand->note, "abc");
  ASSERT_TRUE(app.wait_for_frames(4));
  EXPECT_TRUE(app.statuses().back().hand_raised);
  EXPECT_EQ(app.statuses().back().hand_note, "abc");

  ASSERT_TRUE(app.send(pr::from_session::LowerHand{}));
  EXPECT_TRUE(device_event([](const pr::DeviceView& d) { return !d.hand.has_value(); }).has_value());
  ASSERT_TRUE(app.wait_for_frames(5));
  EXPECT_FALSE(app.statuses().back().hand_raised);
  EXPECT_EQ(app.statuses().back().hand_note, std::nullopt);
}

TEST_F(SeatwardenLink, ComesBackWhenTheHubRestarts) {
  auto agent = run();
  ASSERT_TRUE(agent->wait_for_log("joined lab")) << agent->err();
  ASSERT_TRUE(hub_->stop().has_value());
  hub_->start();
  ASSERT_TRUE(hub_->ready()) << hub_->log();
  const auto listening = std::chrono::steady_clock::now();
  sign_in(/*first=*/false);
  EXPECT_TRUE(agent->wait_for_log("joined lab", 10s)) << agent->err();
  EXPECT_LT(std::chrono::steady_clock::now() - listening, 10s);
  const auto log = agent->err();
  EXPECT_TRUE(log.find("hub closed the connection hub=" + hub_address()) != std::string::npos ||
              log.find("hub connection failed: ") != std::string::npos)
      << log;
}

TEST_F(SeatwardenLink, RenewsAnOldCertificateAndJoinsAgainAtOnce) {
  const std::string old_cert = read_text(state() / "agent.crt");
  const std::string old_key = read_text(state() / "agent.key");
  // The certificate was issued 336 days ago.
  ASSERT_TRUE(hub_->stop().has_value());
  {
    auto db = hub::store::Database::open((hub_->hub_dir() / "hub.db").string());
    ASSERT_TRUE(db.has_value());
    const auto issued = SystemClock().wall_ms() - 336ULL * 24 * 3600 * 1000;
    ASSERT_TRUE(
        db->exec(fmt::format("UPDATE certs SET issued = {} WHERE device_id = '{}'", issued, device_id_)).has_value());
  }
  hub_->start();
  ASSERT_TRUE(hub_->ready()) << hub_->log();
  auto agent = run();
  ASSERT_TRUE(agent->wait_for_log("certificate renewed; reconnecting with it")) << agent->err() << hub_->log();
  const auto renewed = std::chrono::steady_clock::now();
  // Joined again at once with the new certificate.
  while (count(agent->err(), "joined lab lab=Room 7") < 2 && std::chrono::steady_clock::now() - renewed < 10s) {
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_EQ(count(agent->err(), "joined lab lab=Room 7"), 2u) << agent->err();
  EXPECT_LT(std::chrono::steady_clock::now() - renewed, 5s);
  EXPECT_EQ(count(agent->err(), "the hub asks for a certificate renewal"), 1u);
  const std::string new_cert = read_text(state() / "agent.crt");
  EXPECT_NE(new_cert, old_cert);
  EXPECT_NE(read_text(state() / "agent.key"), old_key);
  struct stat key {};
  ASSERT_EQ(::stat((state() / "agent.key").c_str(), &key), 0);
  EXPECT_EQ(key.st_mode & 0777, 0600u);
  EXPECT_EQ(agent::program::certificate_common_name(new_cert), device_id_);
  EXPECT_EQ(count(agent->err(), "hub connection failed"), 0u) << agent->err();

  // The old certificate is refused.
  auto tls = security::agent_client_tls_config(read_text(state() / "lab-ca.crt"), old_cert, old_key);
  ASSERT_TRUE(tls.has_value());
  hub::testing::AgentIdentity old{
      .device_id = device_id_, .cert_pem = old_cert, .key_pem = old_key, .tls = std::move(*tls)};
  auto refused = hub::testing::BlockingAgent::connect(hub_address(), "/agent", old);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().status, 403);
  agent->signal(SIGTERM);
  EXPECT_EQ(agent->wait_exit(10s), 0);
}

TEST_F(SeatwardenLink, APcRemovedFromTheLabIsRefusedWithGrowingPauses) {
  auto agent = run();
  ASSERT_TRUE(online_within(15s)) << agent->err();
  auto removed = admin_->request_done(pr::msg::Unpair{.request_id = admin_->request_id(), .device_id = device_id_});
  ASSERT_TRUE(removed && removed->ok);
  const std::string removal_line = "hub connection failed: hub rejected this PC: This PC was removed from the lab.";
  EXPECT_TRUE(agent->wait_for_log(removal_line, 10s)) << agent->err();
  // Pauses of 1, 2 and 4 s (and up to a second each) between the refusals,
  // measured between the times the agent logged them: each refusal is
  // logged before its pause starts, so a slow machine only lengthens them.
  std::vector<std::int64_t> refusals;
  const auto limit = std::chrono::steady_clock::now() + 60s;
  while (refusals.size() < 3 && std::chrono::steady_clock::now() < limit) {
    std::this_thread::sleep_for(100ms);
    refusals = log_times(agent->err(), "the hub refused the connection");
  }
  ASSERT_GE(refusals.size(), 3u) << agent->err();
  const auto removal = log_times(agent->err(), removal_line);
  ASSERT_EQ(removal.size(), 1u) << agent->err();
  EXPECT_GE(refusals[0] - removal[0], 1000) << agent->err();
  EXPECT_GE(refusals[1] - refusals[0], 2000) << agent->err();
  EXPECT_GE(refusals[2] - refusals[1], 4000) << agent->err();
  agent->signal(SIGTERM);
  EXPECT_EQ(agent->wait_exit(10s), 0);
}

}  // namespace
}  // namespace lab::e2e
