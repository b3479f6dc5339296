// Teachers acting on PCs through the real tutorbay: commands and their one
// answer, Wake-on-LAN caught on a loopback UDP port, the remembered lock and
// website rules given again to a PC that comes back, and what connected PCs
// hear when the lab is renamed or they are removed. Test agents enrolled into
// hub.db stand for the PCs.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/temp_folder.hpp"
#include "hub/store/database.hpp"
#include "hub/store/schema.hpp"
#include "hub/testing/clients.hpp"
#include "hub/testing/console_client.hpp"
#include "hub/testing/test_agent.hpp"
#include "hub/testing/tutorbay_process.hpp"
#include "hub/testing/udp_catcher.hpp"
#include "protocol/validation.hpp"

namespace lab::e2e {
namespace {

using protocol::now_ms;

namespace fs = std::filesystem;
namespace pr = protocol;
namespace am = protocol::agent_message;
namespace hm = protocol::hub_message;
using hub::testing::AckPolicy;
using hub::testing::AgentIdentity;
using hub::testing::BlockingAgent;
using hub::testing::ConsoleClient;
using hub::testing::TestLab;
using hub::testing::Tutorbay;
using namespace std::chrono_literals;

constexpr const char* kAdmin = "Ann";
constexpr const char* kAdminPin = "246810";

void exec(const fs::path& db_path, const std::string& sql) {
  auto db = hub::store::Database::open(db_path.string());
  ASSERT_TRUE(db.has_value()) << db.error().describe();
  auto done = db->exec(sql);
  ASSERT_TRUE(done.has_value()) << done.error().describe();
}

// The audit rows of hub.db as "actor|action|targets|sent|ok|detail", oldest first.
std::vector<std::string> audit_rows(const fs::path& db_path, const std::string& where) {
  std::vector<std::string> rows;
  auto db = hub::store::Database::open(db_path.string());
  if (!db) return rows;
  auto stmt = hub::store::Statement::prepare(
      *db, "SELECT actor, action, targets, sent, ok, COALESCE(detail, '-') FROM audit WHERE " + where + " ORDER BY id");
  if (!stmt) return rows;
  for (;;) {
    auto row = stmt->step();
    if (!row || !*row) return rows;
    std::string text;
    for (int k = 0; k < 6; ++k) text += (k ? "|" : "") + stmt->text(k).value_or("");
    rows.push_back(std::move(text));
  }
}

class PcCommands : public ::testing::Test {
 protected:
  // Starts tutorbay on a hub.db that already holds `sql`, with more
  // environment, and logs the admin in.
  void start(const std::string& sql = "", std::map<std::string, std::string> env = {}) {
    const fs::path hub_dir = xdg_.path() / "org.ploven.roomkeep" / "hub";
    fs::create_directories(hub_dir);
    db_path_ = hub_dir / "hub.db";
    {
      auto db = hub::store::Database::open(db_path_.string());
      ASSERT_TRUE(db.has_value());
      ASSERT_TRUE(hub::store::open_database(*db).has_value());
    }
    if (!sql.empty()) exec(db_path_, sql);
    hub_ = std::make_unique<Tutorbay>(TUTORBAY_PATH,
                                      hub::testing::TutorbayOptions{.xdg = xdg_.path(), .env = std::move(env)});
    ASSERT_TRUE(hub_->ready()) << hub_->log();
    admin_ = ConsoleClient::connect("127.0.0.1", hub_->console_port());
    auto setup = admin_->setup(kAdmin, kAdminPin, "Room 4");
    ASSERT_TRUE(setup && setup->ok) << hub_->log();
    admin_->drain();
    auto lab = TestLab::from_data_folder(hub_dir);
    ASSERT_TRUE(lab.has_value()) << lab.error().describe();
    lab_.emplace(std::move(*lab));
  }

  // A test agent of the lab, enrolled and said hello; its `device` events
  // read off the admin's console.
  std::unique_ptr<BlockingAgent> online(const std::string& id) {
    auto identity = lab_->identity(id);
    EXPECT_TRUE(identity.has_value());
    auto added = hub::testing::enrol(hub_->hub_dir(), *identity, now_ms());
    EXPECT_TRUE(added.has_value());
    auto agent = BlockingAgent::connect("127.0.0.1:" + std::to_string(hub_->agent_port()), "/agent", *identity);
    if (!agent) {
      ADD_FAILURE() << agent.error().error.describe();
      return nullptr;
    }
    auto welcome = (*agent)->say_hello(hub::testing::test_hello(id));
    EXPECT_TRUE(welcome.has_value()) << hub_->log();
    EXPECT_TRUE(wait_for_device(id, pr::Presence::online)) << id;
    return std::move(*agent);
  }

  bool wait_for_device(const std::string& id, pr::Presence presence) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline) {
      auto event = admin_->next(1s);
      if (!event) continue;
      if (auto* device = std::get_if<pr::ev::Device>(&*event);
          device && device->device.id == id && device->device.presence == presence) {
        return true;
      }
    }
    return false;
  }

  std::optional<pr::CommandResult> request_result(const pr::ConsoleMessage& message) {
    auto answer = admin_->request(message, 20s);
    if (!answer || !std::holds_alternative<pr::ev::CommandResult>(*answer)) return std::nullopt;
    return std::get<pr::ev::CommandResult>(*answer).result;
  }

  TempFolder xdg_{"tutorbay-commands"};
  fs::path db_path_;
  std::unique_ptr<Tutorbay> hub_;
  std::unique_ptr<ConsoleClient> admin_;
  std::optional<TestLab> lab_;
};

TEST_F(PcCommands, ALockWithNoTargetsReachesEveryConnectedPc) {
  start();
  auto first = online("PC-01");
  auto second = online("PC-02");
  ASSERT_TRUE(admin_->send(pr::msg::Command{.request_id = "lock-1", .action = pr::action::Lock{.message = "Hi"}}));
  for (auto* agent : {first.get(), second.get()}) {
    auto command = agent->answer_command(AckPolicy{});
    ASSERT_TRUE(command.has_value()) << command.error().describe();
    EXPECT_EQ(command->action, pr::Action(pr::action::Lock{.message = "Hi"}));
  }
  std::optional<pr::CommandResult> result;
  for (int k = 0; k < 50 && !result; ++k) {
    auto event = admin_->next(1s);
    if (auto* answer = event ? std::get_if<pr::ev::CommandResult>(&*event) : nullptr) result = answer->result;
  }
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(*result, (pr::CommandResult{.request_id = "lock-1", .action = "lock", .sent = 2, .ok = 2}));
  EXPECT_EQ(audit_rows(db_path_, "action = 'lock'"),
            std::vector<std::string>{"Ann (admin)|lock|All online PCs|2|2|Hi"});
  EXPECT_TRUE(admin_->quiet_for(300ms));
}

TEST_F(PcCommands, TwoCommandsBackToBackGetOneAnswerEach) {
  start();
  auto pc = online("PC-01");
  ASSERT_TRUE(admin_->send(pr::msg::Command{.request_id = "a", .action = pr::action::Message{.text = "one"}}));
  ASSERT_TRUE(admin_->send(pr::msg::Command{.request_id = "b", .action = pr::action::Message{.text = "two"}}));
  auto first = pc->answer_command(AckPolicy{});
  auto second = pc->answer_command(AckPolicy{.kind = AckPolicy::Kind::error, .error = "no app"});
  ASSERT_TRUE(first.has_value() && second.has_value());
  // The command answered with an error is the one its text names.
  const std::string refused_id = std::get<pr::action::Message>(second->action).text == "one" ? "a" : "b";
  const std::string accepted_id = refused_id == "a" ? "b" : "a";
  std::map<std::string, pr::CommandResult> answers;
  for (int k = 0; k < 50 && answers.size() < 2; ++k) {
    auto event = admin_->next(1s);
    if (auto* answer = event ? std::get_if<pr::ev::CommandResult>(&*event) : nullptr) {
      answers.emplace(answer->result.request_id, answer->result);
    }
  }
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[accepted_id],
            (pr::CommandResult{.request_id = accepted_id, .action = "message", .sent = 1, .ok = 1}));
  EXPECT_EQ(answers[refused_id].failed, (std::vector<pr::CommandFailure>{{.device_id = "PC-01", .error = "no app"}}));
  EXPECT_TRUE(admin_->quiet_for(300ms));
}

TEST_F(PcCommands, ACommandOutlivesTheConsoleThatSentIt) {
  start();
  auto pc = online("PC-01");
  ASSERT_TRUE(admin_->send(pr::msg::Command{.request_id = "gone", .action = pr::action::Lock{.blank = true}}));
  admin_.reset();
  auto command = pc->answer_command(AckPolicy{});
  ASSERT_TRUE(command.has_value()) << command.error().describe();
  std::vector<std::string> rows;
  for (int k = 0; k < 100 && rows.empty(); ++k) {
    rows = audit_rows(db_path_, "action = 'blank'");
    if (rows.empty()) std::this_thread::sleep_for(50ms);
  }
  EXPECT_EQ(rows, std::vector<std::string>{"Ann (admin)|blank|All online PCs|1|1|-"});
}

TEST_F(PcCommands, WakeSendsPacketsToTheWakeTarget) {
  hub::testing::UdpCatcher catcher;
  ASSERT_NE(catcher.port(), 0);
  start(
      "INSERT INTO devices (id, hostname, os, agent_version, mac, first_seen, last_seen) VALUES "
      "('PC-07', 'seven', 'Linux', '0.1.0', '00:11:22:33:44:55', 1, 1),"
      "('PC-08', 'eight', 'Linux', '0.1.0', NULL, 1, 1);",
      {{"LAB_WAKE_TARGET", "127.0.0.1:" + std::to_string(catcher.port())}});
  auto on = online("PC-01");

  auto result = request_result(pr::msg::Wake{.request_id = "w1", .targets = {}});
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(*result, (pr::CommandResult{.request_id = "w1", .action = "wake", .sent = 1, .ok = 1}));
  std::string packet(6, '\xFF');
  for (int k = 0; k < 16; ++k) packet += std::string("\x00\x11\x22\x33\x44\x55", 6);
  EXPECT_EQ(catcher.caught(), std::vector<std::string>{packet});
  EXPECT_EQ(audit_rows(db_path_, "action = 'wake'"),
            std::vector<std::string>{"Ann (admin)|wake|All offline PCs|1|1|-"});

  result = request_result(pr::msg::Wake{.request_id = "w2", .targets = {"PC-01"}});
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->failed, (std::vector<pr::CommandFailure>{{.device_id = "PC-01", .error = "PC is already on"}}));
  EXPECT_TRUE(catcher.caught().empty());
}

TEST_F(PcCommands, APcThatComesBackGetsItsLockAndRulesAgain) {
  start(
      "INSERT INTO settings (key, value) VALUES "
      "('locks', '{\"PC-01\":{\"message\":\"Eyes front\",\"blank\":false}}'),"
      "('web', '{\"PC-01\":{\"internet_off\":true,\"blocked\":[\"example.com\"]}}');");
  auto pc = online("PC-01");
  ASSERT_TRUE(pc->send(hub::testing::heartbeat()).has_value());
  std::vector<pr::Action> received;
  for (int k = 0; k < 3; ++k) {
    auto command = pc->answer_command(AckPolicy{});
    ASSERT_TRUE(command.has_value()) << command.error().describe() << hub_->log();
    received.push_back(command->action);
  }
  // The re-lock and the website rules run side by side; the rules keep
  // their own order.
  auto position = [&](const pr::Action& action) { return std::find(received.begin(), received.end(), action); };
  const pr::Action lock = pr::action::Lock{.message = "Eyes front"};
  const pr::Action internet = pr::action::Internet{.on = false};
  const pr::Action sites = pr::action::BlockSites{.sites = {"example.com"}};
  ASSERT_NE(position(lock), received.end());
  ASSERT_NE(position(internet), received.end());
  ASSERT_NE(position(sites), received.end());
  EXPECT_LT(position(internet), position(sites));

  std::vector<std::string> rows;
  for (int k = 0; k < 100 && rows.size() < 3; ++k) {
    rows = audit_rows(db_path_, "actor = 'PLOVEN Lab'");
    if (rows.size() < 3) std::this_thread::sleep_for(50ms);
  }
  std::sort(rows.begin(), rows.end());
  EXPECT_EQ(rows, (std::vector<std::string>{"PLOVEN Lab|again_block_sites|host-PC-01|1|1|example.com",
                                            "PLOVEN Lab|again_internet_off|host-PC-01|1|1|-",
                                            "PLOVEN Lab|relock|host-PC-01|1|1|-"}));
}

TEST_F(PcCommands, ConnectedPcsHearOfANewLabNameAndOfTheirRemoval) {
  start();
  auto pc = online("PC-01");
  auto renamed = admin_->request_done(pr::msg::RenameLab{.request_id = admin_->request_id(), .name = "Science"});
  ASSERT_TRUE(renamed && renamed->ok);
  auto welcome = pc->receive_message(5s);
  ASSERT_TRUE(welcome.has_value()) << welcome.error().describe();
  ASSERT_TRUE(std::holds_alternative<hm::Welcome>(*welcome));
  EXPECT_EQ(std::get<hm::Welcome>(*welcome).lab_name, "Science");

  auto removed = admin_->request_done(pr::msg::Unpair{.request_id = admin_->request_id(), .device_id = "PC-01"});
  ASSERT_TRUE(removed && removed->ok);
  auto reject = pc->receive_message(5s);
  ASSERT_TRUE(reject.has_value()) << reject.error().describe();
  ASSERT_TRUE(std::holds_alternative<hm::Reject>(*reject));
  EXPECT_EQ(std::get<hm::Reject>(*reject).reason, "This PC was removed from the lab.");
  auto after = pc->receive(5s);
  EXPECT_TRUE(!after || after->kind == lab::agent::link::HubFrame::Kind::close);
}

}  // namespace
}  // namespace lab::e2e
