// The command engine in-process: a hub on loopback listeners with real TLS,
// test agents that answer by set policies, and PCs whose queue nobody reads.
#include "hub/pcs/commands.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "base/testing/eventually.hpp"
#include "base/testing/log_lines.hpp"
#include "hub/assembly/hub_state.hpp"
#include "hub/pcs/device_records.hpp"
#include "hub/pcs/remembered_rules.hpp"
#include "hub/store/settings.hpp"
#include "hub/testing/hub_fixture.hpp"
#include "hub/testing/online_pcs.hpp"
#include "protocol/validation.hpp"

namespace lab::hub::pcs {
namespace {

namespace asio = boost::asio;
namespace act = protocol::action;
namespace hm = protocol::hub_message;
using hub::testing::AckPolicy;
using hub::testing::BlockingAgent;
using hub::testing::TestHub;
using hub::testing::TestHubOptions;
using namespace std::chrono_literals;

using lab::testing::eventually;

TestHubOptions with_ack_timeout(std::chrono::milliseconds timeout) {
  TestHubOptions options;
  options.config.ack_timeout = timeout;
  return options;
}

// A hub and its PCs: test agents online, PCs known but offline, and PCs
// online whose queue nobody reads.
class Lab {
 public:
  // The long default leaves the test's thread time to answer as the PCs; tests that want a timeout
  // pass a shorter one.
  explicit Lab(std::chrono::milliseconds ack_timeout = 5s) : hub(with_ack_timeout(ack_timeout)) {}

  // Connects a test agent with every current feature; a shorter list, such as {"files"}, stands
  // for an older agent.
  std::unique_ptr<BlockingAgent> online(const std::string& id,
                                        std::vector<std::string> features = protocol::agent_features()) {
    return hub::testing::online(hub, hub.enrolled(id), std::move(features));
  }

  // Puts a record straight into the device table, with no link, so the hub knows the PC but has no
  // queue to reach it by.
  void offline(const std::string& id) {
    core::DeviceRecord record;
    record.pc_view = protocol::new_device_record(
        protocol::DeviceInfo{.id = id, .hostname = "host-" + id, .os = "Linux", .agent_version = "0.1.10"}, 1);
    record.pc_view.presence = protocol::Presence::offline;
    hub.state().devices.write([&](core::DeviceTable& table) { table.insert_or_assign(id, std::move(record)); });
  }

  // An online PC whose writer never takes anything from its queue.
  AgentReceiver stalled(const std::string& id) {
    const Bell bell(hub.executor());
    auto [queue, receiver] = new_agent_queue(bell);
    auto watch = new_cell<WatchValue>(bell, std::nullopt);
    auto presenting = new_cell<core::PresentingState>(bell, core::PresentingState{});
    core::DeviceRecord record;
    record.pc_view = protocol::new_device_record(
        protocol::DeviceInfo{.id = id, .hostname = "host-" + id, .os = "Linux", .agent_version = "0.1.10"}, 1);
    // The link gets a copy of the sender; the local one is used below to fill the same queue.
    record.link = std::make_shared<const AgentLink>(AgentLink{.link_id = 99,
                                                              .peer_addr = "127.0.0.1:1",
                                                              .queue = queue,
                                                              .watch = std::move(watch.first),
                                                              .presenting = std::move(presenting.first),
                                                              .features = {"web"}});
    hub.state().devices.write([&](core::DeviceTable& table) { table.insert_or_assign(id, std::move(record)); });
    // Fills every place, so that the command's first try finds the queue full and has to wait for
    // room.
    for (std::size_t k = 0; k < kAgentQueueCapacity; ++k) (void)queue.try_send(hm::Renew{});
    // The caller has to keep the receiver: once it is destroyed the queue is closed, and the PC
    // would count as disconnected, not busy. The move is written out because a structured binding
    // is not moved by a plain return.
    return std::move(receiver);
  }

  // Runs the command on the hub's executor and returns at once, so that the test's thread can play
  // the PCs meanwhile.
  std::future<protocol::CommandResult> start(std::vector<std::string> targets, protocol::Action action) {
    auto running = run_pc_command(hub.state().command_parts(hub.pool()), "r1", std::move(targets), std::move(action),
                                  "Ann (teacher)");
    return asio::co_spawn(hub.executor(), std::move(running), asio::use_future);
  }

  // Blocks until the result is there, so it suits only commands that need no answer from the
  // test's own thread.
  protocol::CommandResult run(std::vector<std::string> targets, protocol::Action action) {
    return start(std::move(targets), std::move(action)).get();
  }

  std::vector<protocol::AuditEntry> audit_rows() {
    return hub.state().audit.read(100, 0, std::nullopt, std::nullopt).entries;
  }

  // None when the key has no value. A failed read fails the test, but also gives none so that the
  // test can go on.
  std::optional<std::string> setting(const std::string& key) {
    auto value = store::read_setting(hub.state().store, key);
    EXPECT_TRUE(value.has_value());
    return value ? *value : std::nullopt;
  }

  TestHub hub;
};

// Every PC counted in sent ends either in ok or in failed. A refused action does not fit this
// rule: it has 0 sent and one failure, for "*".
void expect_counts_add_up(const protocol::CommandResult& result) {
  EXPECT_EQ(result.sent - result.ok, result.failed.size());
}

TEST(CommandEngine, NoTargetsAndNoPcOnline) {
  Lab lab;
  // Known but offline, so a command for all online PCs must pass it over without reporting a
  // failure.
  lab.offline("PC-01");
  const auto result = lab.run({}, act::Lock{});
  EXPECT_EQ(result, (protocol::CommandResult{.request_id = "r1", .action = "lock", .sent = 0, .ok = 0, .failed = {}}));
  const auto rows = lab.audit_rows();
  // The audit row is written even though the command reached nobody.
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].actor, "Ann (teacher)");
  EXPECT_EQ(rows[0].action, "lock");
  EXPECT_EQ(rows[0].targets, "All online PCs");
}

TEST(CommandEngine, RefusesAndCountsTargetsPcByPc) {
  Lab lab;
  auto full = lab.online("PC-01");
  auto old = lab.online("PC-02", {"files"});
  lab.offline("PC-03");
  // Six targets but four different ids: PC-01 is named three times, and PC-99 is in no record.
  auto running = lab.start({"PC-01", "PC-02", "PC-01", "PC-03", "PC-99", "PC-01"}, act::Internet{.on = false});
  // Plays the PC from this thread: it waits for the command and acknowledges it as the policy
  // says, here with ok.
  auto command = full->answer_command(AckPolicy{});
  ASSERT_TRUE(command.has_value()) << command.error().describe();
  EXPECT_EQ(command->action, protocol::Action(act::Internet{.on = false}));
  const auto result = running.get();

  // The action's name depends on its value: Internet with on = false is reported as
  // "internet_off".
  EXPECT_EQ(result.action, "internet_off");
  // Three refused PCs and the one that was sent to.
  EXPECT_EQ(result.sent, 4u);
  EXPECT_EQ(result.ok, 1u);
  EXPECT_EQ(result.failed, (std::vector<protocol::CommandFailure>{
                               {.device_id = "PC-02", .error = std::string(kNeedsNewerAgent)},
                               {.device_id = "PC-03", .error = "PC is offline"},
                               {.device_id = "PC-99", .error = "unknown PC"},
                           }));
  expect_counts_add_up(result);
  // The repeated id was sent to once; the PC without "web" got nothing.
  EXPECT_FALSE(full->receive_message(300ms).has_value());
  EXPECT_FALSE(old->receive_message(300ms).has_value());
  const auto rows = lab.audit_rows();
  ASSERT_EQ(rows.size(), 1u);
  // The audit text keeps the targets as they were asked for, repeats included; the unknown PC has
  // no host name, so its id stands there.
  EXPECT_EQ(rows[0].targets, "host-PC-01, host-PC-02, host-PC-01, host-PC-03, PC-99, host-PC-01");
  EXPECT_EQ(rows[0].sent, 4u);
  EXPECT_EQ(rows[0].ok, 1u);
}

TEST(CommandEngine, EachPcGetsItsOwnIdAndTheHubsTime) {
  Lab lab;
  auto first = lab.online("PC-01");
  auto second = lab.online("PC-02");
  // Moves the hub's clock away from its start, so that the check of issued_at below shows that the
  // current time was read.
  lab.hub.clock().advance(1234ms);
  auto running = lab.start({}, act::Message{.text = "Eyes front"});
  auto one = first->answer_command(AckPolicy{});
  auto two = second->answer_command(AckPolicy{});
  ASSERT_TRUE(one.has_value() && two.has_value());
  const auto result = running.get();
  EXPECT_EQ(result.sent, 2u);
  EXPECT_EQ(result.ok, 2u);
  EXPECT_NE(one->id, two->id);
  for (const auto& command : {*one, *two}) {
    // 32 hex digits and four hyphens. Index 14 is the first digit of the third group, the version;
    // index 19 is the first of the fourth, the variant.
    ASSERT_EQ(command.id.size(), 36u);
    EXPECT_EQ(command.id[14], '4');
    EXPECT_NE(std::string("89ab").find(command.id[19]), std::string::npos);
    EXPECT_EQ(command.issued_at, lab.hub.clock().wall_ms());
  }
  EXPECT_EQ(lab.audit_rows().at(0).detail, "Eyes front");
}

// One command, every way a PC can fail to carry it out, each in target order.
TEST(CommandEngine, EveryPcEndsWithItsOwnOutcome) {
  lab::testing::LogLines logs;
  // Short enough for the test to sit through both kinds of timeout, for room and for an answer.
  Lab lab(1000ms);
  auto leaving = lab.online("PC-01");
  auto good = lab.online("PC-02");
  auto refusing = lab.online("PC-03");
  auto bare = lab.online("PC-04");
  auto late = lab.online("PC-05");
  // Held to the end of the test, so that the queue stays open and full.
  auto stalled = lab.stalled("PC-06");

  auto running = lab.start({}, act::Lock{.message = "Eyes front", .blank = true});
  // The command has to arrive before the agent goes; otherwise PC-01 might already be offline when
  // the targets are worked out, and would not be counted.
  ASSERT_TRUE(leaving->receive_message().has_value());
  leaving.reset();
  ASSERT_TRUE(good->answer_command(AckPolicy{}).has_value());
  ASSERT_TRUE(refusing->answer_command(AckPolicy{.kind = AckPolicy::Kind::error, .error = "screen busy"}).has_value());
  // An ack that is not ok and brings no text, for which the engine fills in "failed".
  ASSERT_TRUE(bare->answer_command(AckPolicy{.kind = AckPolicy::Kind::failed}).has_value());
  // The ack comes 2000 ms after the command, twice the timeout, so the wait has ended by then.
  ASSERT_TRUE(late->answer_command(AckPolicy{.delay = 2000ms}).has_value());
  const auto result = running.get();

  // A lock with blank set is reported as "blank", not "lock".
  EXPECT_EQ(result.action, "blank");
  EXPECT_EQ(result.sent, 6u);
  EXPECT_EQ(result.ok, 1u);
  EXPECT_EQ(result.failed, (std::vector<protocol::CommandFailure>{
                               {.device_id = "PC-01", .error = "PC disconnected"},
                               {.device_id = "PC-03", .error = "screen busy"},
                               {.device_id = "PC-04", .error = "failed"},
                               {.device_id = "PC-05", .error = "PC did not answer"},
                               {.device_id = "PC-06", .error = "PC is too busy to answer"},
                           }));
  expect_counts_add_up(result);
  // Each way of failing has to take its pending entry away, as the successful ack does.
  EXPECT_EQ(lab.hub.state().pending.size(), 0u);
  // PC-05's ack arrives after the result, so the log line has to be waited for.
  EXPECT_TRUE(eventually([&] { return !logs.starting(log::Level::debug, "late or unknown ack ignored").empty(); }));
  // Only the PC that acknowledged is remembered as locked.
  EXPECT_EQ(lab.setting("locks"), R"({"PC-02":{"message":"Eyes front","blank":true}})");
}

TEST(CommandEngine, ActionChecksAtTheirBoundaries) {
  const std::string nbsp = "\u00A0";
  std::vector<std::string> fifty;
  for (int k = 0; k < 50; ++k) fifty.push_back("site" + std::to_string(k) + ".example.com");
  auto fifty_one = fifty;
  fifty_one.push_back("another.example.com");
  const std::string url_start = "https://example.com/";
  // Padded to exactly 2048 bytes, scheme and host included; one more "a" makes the first URL that
  // is too long.
  const std::string url_2048 = url_start + std::string(2048 - url_start.size(), 'a');
  const std::string sites_text = "Enter website names such as example.com.";
  struct Case {
    const char* name;
    protocol::Action action;
    // None when the action may be sent.
    std::optional<std::string> refusal;
  };
  const Case kCases[] = {
      {"lock message of 500 characters",
       act::Lock{.message = std::string(250, 'a') +
                            [] {
                              std::string s;
                              // Each "é" takes two bytes in UTF-8, so this message has 500
                              // characters in 750 bytes: it passes only if characters are counted.
                              for (int k = 0; k < 250; ++k) s += "é";
                              return s;
                            }()},
       std::nullopt},
      {"lock message of 501 characters", act::Lock{.message = std::string(501, 'a')},
       "text is longer than 500 characters"},
      {"message of spaces", act::Message{.text = "  \t" + nbsp}, "message is empty"},
      {"message of 501 characters", act::Message{.text = std::string(501, 'a')}, "text is longer than 500 characters"},
      {"URL of 2048 bytes", act::OpenUrl{.url = url_2048}, std::nullopt},
      {"URL of 2049 bytes", act::OpenUrl{.url = url_2048 + "a"}, "URL is longer than 2048 characters"},
      {"scheme in capitals", act::OpenUrl{.url = "HTTPS://example.com"}, std::nullopt},
      {"plain http", act::OpenUrl{.url = "http://example.com/a?b"}, std::nullopt},
      {"another scheme", act::OpenUrl{.url = "ftp://example.com"}, "only http:// and https:// websites can be opened"},
      {"nothing after the scheme", act::OpenUrl{.url = "https://"}, "website address is not valid"},
      {"a slash after the scheme", act::OpenUrl{.url = "https:///x"}, "website address is not valid"},
      {"a trailing space", act::OpenUrl{.url = "https://example.com "}, "website address is not valid"},
      {"a no-break space inside", act::OpenUrl{.url = "https://exam" + nbsp + "ple.com"},
       "website address is not valid"},
      {"50 canonical sites", act::BlockSites{.sites = fifty}, std::nullopt},
      {"51 sites", act::BlockSites{.sites = fifty_one}, "Block at most 50 websites at once."},
      {"a capital letter", act::BlockSites{.sites = {"Example.com"}}, sites_text},
      {"www.", act::BlockSites{.sites = {"www.example.com"}}, sites_text},
      {"a repeated name", act::BlockSites{.sites = {"example.com", "example.com"}}, sites_text},
      {"no sites", act::BlockSites{.sites = {}}, std::nullopt},
      {"manifest of 4096 bytes", act::Update{.manifest = std::string(4096, 'm'), .signature = "s"}, std::nullopt},
      {"manifest of 4097 bytes", act::Update{.manifest = std::string(4097, 'm'), .signature = "s"},
       "update is too large to be a manifest"},
      {"signature of 201 bytes", act::Update{.manifest = "{}", .signature = std::string(201, 's')},
       "update is too large to be a manifest"},
  };
  for (const auto& c : kCases) {
    // Names the case in the output of a failed check, since all cases share one line.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(check_action(c.action), c.refusal);
  }
}

TEST(CommandEngine, ARefusedActionContactsNobody) {
  Lab lab;
  auto pc = lab.online("PC-01");
  const auto result = lab.run({"PC-01"}, act::Message{.text = " "});
  EXPECT_EQ(result, (protocol::CommandResult{.request_id = "r1",
                                             .action = "message",
                                             .sent = 0,
                                             .ok = 0,
                                             .failed = {{.device_id = "*", .error = "message is empty"}}}));
  // Silence can only be shown by waiting: 300 ms without a message counts as nothing sent.
  EXPECT_FALSE(pc->receive_message(300ms).has_value());
  // A refused action leaves no audit row, unlike a command that merely reached no PC.
  EXPECT_TRUE(lab.audit_rows().empty());
}

TEST(RememberedRules, LocksOfThePcsThatAcknowledged) {
  Lab lab;
  auto pc = lab.online("PC-01");
  lab.offline("PC-02");
  auto running = lab.start({"PC-01", "PC-02"}, act::Lock{.message = "Eyes front"});
  ASSERT_TRUE(pc->answer_command(AckPolicy{}).has_value());
  // PC-02 is offline and counts as a failure, so its lock is not remembered either.
  EXPECT_EQ(running.get().ok, 1u);
  EXPECT_EQ(lab.setting("locks"), R"({"PC-01":{"message":"Eyes front","blank":false}})");
  EXPECT_EQ(lock_wanted_for(lab.hub.state().pc_rules, "PC-01"), (core::LockWanted{.message = "Eyes front"}));

  // An unlock for all forgets every lock before it is sent, even when it
  // reaches no PC.
  pc.reset();
  // The hub notices the end of the connection a little later; without this wait, the unlock could
  // still find PC-01 online and sent would not be 0.
  ASSERT_TRUE(eventually([&] { return !hub::testing::is_online(lab.hub, "PC-01"); }));
  EXPECT_EQ(lab.run({}, act::Unlock{}).sent, 0u);
  // The setting stays, as an empty object, and the rules held in memory are checked next to it.
  EXPECT_EQ(lab.setting("locks"), "{}");
  EXPECT_EQ(lock_wanted_for(lab.hub.state().pc_rules, "PC-01"), std::nullopt);
}

TEST(RememberedRules, WebsiteRulesAfterEachCommand) {
  Lab lab;
  auto& state = lab.hub.state();
  const std::vector<std::string> both = {"PC-01", "PC-02"};
  const std::vector<std::string> first = {"PC-01"};
  // Calls the rule update directly with a made-up list of acknowledgements, so no PC has to be
  // connected.
  const auto update = [&](protocol::Action action, const std::vector<std::string>& acknowledged, bool for_all) {
    update_web_rules(state.pc_rules, state.store, action, acknowledged, for_all);
  };

  // Internet off for all, then on for all while PC-02 is offline: its rule
  // goes too.
  update(act::Internet{.on = false}, both, true);
  EXPECT_EQ(lab.setting("web"),
            R"({"PC-01":{"internet_off":true,"blocked":[]},"PC-02":{"internet_off":true,"blocked":[]}})");
  // Only PC-01 acknowledged, but the command was for all, so PC-02's rule goes as well.
  update(act::Internet{.on = true}, first, true);
  EXPECT_EQ(lab.setting("web"), "{}");
  EXPECT_EQ(web_wanted_for(state.pc_rules, "PC-02"), std::nullopt);

  // Blocked sites, then an empty list for one PC: its entry is gone.
  update(act::BlockSites{.sites = {"example.com", "example.org"}}, both, false);
  // An empty list lifts the block for PC-01 alone, and an entry that holds no rule any more is
  // dropped, not kept empty.
  update(act::BlockSites{.sites = {}}, first, false);
  EXPECT_EQ(lab.setting("web"), R"({"PC-02":{"internet_off":false,"blocked":["example.com","example.org"]}})");

  // A command that changes no rule writes nothing.
  ASSERT_TRUE(store::save_setting(state.store, "web", "untouched").has_value());
  // Three updates that leave things as they are: PC-01 has no rule to lift, PC-02 already blocks
  // these two sites, and a lock is no website rule.
  update(act::Internet{.on = true}, first, false);
  update(act::BlockSites{.sites = {"example.com", "example.org"}}, {"PC-02"}, false);
  update(act::Lock{}, both, true);
  EXPECT_EQ(lab.setting("web"), "untouched");
}

}  // namespace
}  // namespace lab::hub::pcs
