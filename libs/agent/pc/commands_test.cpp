/*
 * Tests how the agent on a PC judges commands and carries them out: first the bare check of an
 * action's contents, then whole commands run through a PcRig. The rig tests hand an action to
 * execute and read back a list of answers that starts with the acknowledgement; where the state
 * report is checked, it comes last. They compare those answers with the status the rig holds and
 * with the frames a connected scripted app received. Ages and message ids are worked out from the
 * rig's clock, so they are compared exactly.
 */
#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "agent/pc/pc_context.hpp"
#include "agent/testing/log_capture.hpp"
#include "agent/testing/pc_rig.hpp"

namespace lab::agent::pc {
namespace {

namespace act = protocol::action;
namespace am = protocol::agent_message;
namespace ts = protocol::to_session;
using testing::PcRig;
using namespace std::chrono_literals;

// Compared as a whole string by the lock, message and website tests, so rewording it in the agent
// means rewording it here.
constexpr std::string_view kNoApp = "the student app is not running on this PC (is anyone logged in?)";

// Relies on the acknowledgement being the first answer: std::get throws on any other alternative,
// and `answers` must not be empty. The reference points into `answers`, so when that is a
// temporary it may be used only within the same expression.
const protocol::CommandAck& ack_of(const std::vector<protocol::AgentMessage>& answers) {
  return std::get<am::Ack>(answers.front()).ack;
}
// Returns a copy, so the result may outlive the answers, unlike ack_of's reference.
std::optional<std::string> error_of(const std::vector<protocol::AgentMessage>& answers) {
  return ack_of(answers).error;
}

TEST(CheckAction, RefusesWhatMayNotBeCarriedOut) {
  struct Case {
    const char* name;
    protocol::Action action;
    // None means the action may be carried out; otherwise the exact refusal.
    std::optional<std::string> error;
  };
  // Text is measured in characters, not bytes. The accented letter takes two bytes in UTF-8, so
  // 499 letters and it make 501 bytes but 500 characters and pass, while 500 letters and it make
  // 501 characters and are refused.
  const std::string letters_500(500, 'a');
  const Case cases[] = {
      {"lock of white space", act::Lock{.message = "   "}, std::nullopt},
      {"lock of 500 characters", act::Lock{.message = std::string(499, 'a') + "\u00e9"}, std::nullopt},
      {"lock of 501 characters", act::Lock{.message = letters_500 + "\u00e9"}, "text is longer than 500 characters"},
      {"message of spaces", act::Message{.text = " \t\u00a0 "}, "message is empty"},
      {"message of 501 characters", act::Message{.text = letters_500 + "b"}, "text is longer than 500 characters"},
      {"scheme in capitals", act::OpenUrl{.url = "HTTPS://example.com/x"}, std::nullopt},
      {"plain http", act::OpenUrl{.url = "http://example.org"}, std::nullopt},
      {"ftp", act::OpenUrl{.url = "ftp://example.com"}, "only http:// and https:// websites can be opened"},
      {"only the scheme", act::OpenUrl{.url = "https://"}, "website address is not valid"},
      {"a slash after the scheme", act::OpenUrl{.url = "https:///x"}, "website address is not valid"},
      {"a leading space", act::OpenUrl{.url = " https://example.com"}, "website address is not valid"},
      {"a no-break space inside", act::OpenUrl{.url = "https://example.com/a\u00a0b"}, "website address is not valid"},
      {"2,048 bytes", act::OpenUrl{.url = "https://" + std::string(2040, 'x')}, std::nullopt},
      {"2,049 bytes", act::OpenUrl{.url = "https://" + std::string(2041, 'x')}, "URL is longer than 2048 characters"},
      {"a site not in its plain form", act::BlockSites{.sites = {"www.example.com"}},
       "Enter website names such as example.com."},
      {"a manifest of 4,097 bytes", act::Update{.manifest = std::string(4097, 'm'), .signature = "s"},
       "update is too large to be a manifest"},
      {"a signature of 201 bytes", act::Update{.manifest = "{}", .signature = std::string(201, 's')},
       "update is too large to be a manifest"},
      {"an update of the largest sizes",
       act::Update{.manifest = std::string(4096, 'm'), .signature = std::string(200, 's')}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(check_action(c.action), c.error);
  }
}

// Age is measured on the hub's clock. By this PC's own clock the command of exactly 30,000 ms
// would look 35,000 ms old and be refused, so the second case fails if the offset is ignored.
TEST(ExecuteCommand, ACommandOlderThanThirtySecondsByTheHubsClockChangesNothing) {
  PcRig rig;
  rig.link_.clock_offset_ms = -5'000;  // the hub's clock is 5 s behind this PC's
  const std::uint64_t hub_now = rig.clock_.wall_ms() - 5'000;
  struct Case {
    const char* name;
    std::uint64_t issued_at;
    bool done;
  };
  // The first two cases sit one millisecond apart around the limit, so the rig's clock must not
  // move between reading it and the command. The third has an issue time ahead of the hub's: a
  // plain unsigned subtraction would wrap round to a huge age and refuse it.
  const Case cases[] = {
      {"30,001 ms old", hub_now - 30'001, false},
      {"exactly 30,000 ms old", hub_now - 30'000, true},
      {"issued after the hub's now", hub_now + 60'000, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one rig, so each starts unlocked and only its own lock decides the status.
    rig.execute(act::Unlock{});
    auto answers = rig.execute(act::Lock{.message = "Eyes front"}, c.issued_at);
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(ack_of(answers).ok, c.done);
    EXPECT_EQ(error_of(answers),
              c.done ? std::nullopt : std::optional<std::string>("command expired before it arrived"));
    EXPECT_EQ(rig.status().locked, c.done);
    // The state report follows every command, an expired one too.
    EXPECT_EQ(std::get<am::State>(answers[1]).state.locked, c.done);
  }
}

// The lock is stored even when the command answers with an error. The error only says that the
// signed-in user has no app to show it; with nobody signed in there is no such user, and the
// command succeeds.
TEST(ExecuteCommand, ALockReachesTheAppsAndWaitsForTheNextOne) {
  struct Case {
    const char* name;
    std::optional<std::uint32_t> console_uid;  // none: nobody signed in
    bool app_first;                            // an app of this uid is connected before the lock
    std::optional<std::string_view> error;
  };
  // The rig's app connects under my_uid(), so the last case makes it a stranger by giving the
  // console user another uid.
  const Case cases[] = {
      {"nobody signed in, no app", std::nullopt, false, std::nullopt},
      {"the console user's app", PcRig::my_uid(), true, std::nullopt},
      {"a console user without an app", PcRig::my_uid(), false, kNoApp},
      {"only an app of another user", PcRig::my_uid() + 1, true, kNoApp},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PcRig rig;
    if (c.console_uid) rig.desktop_->set_console(testing::FakeSessionProvider::console("alice", *c.console_uid));
    std::unique_ptr<testing::ScriptedApp> before;
    if (c.app_first) {
      before = rig.app();
      ASSERT_TRUE(before);
    }
    auto answers = rig.execute(act::Lock{.message = "  Eyes front ", .blank = true});
    EXPECT_EQ(error_of(answers), c.error);
    // Locked all the same: the status waits for the next app.
    EXPECT_TRUE(rig.status().locked);
    if (before) {
      // Two frames arrive on connecting and the third is the lock's status. An app of another user
      // gets it too, although the command reports an error.
      ASSERT_TRUE(before->wait_for_frames(3));
      EXPECT_TRUE(before->statuses().back().locked);
    }
    auto after = rig.app(testing::ScriptedApp::full_hello());
    ASSERT_TRUE(after);
    // An app that connects later learns of the lock from its first status, with the message's
    // blanks kept as given.
    const auto first = after->statuses().front();
    EXPECT_TRUE(first.locked);
    EXPECT_EQ(first.lock_message, "  Eyes front ");
    EXPECT_TRUE(first.blank);
  }
}

TEST(ExecuteCommand, ALockOfWhiteSpaceHasNoMessageAndUnlockClearsAll) {
  PcRig rig;
  EXPECT_TRUE(ack_of(rig.execute(act::Lock{.message = " \n "})).ok);
  EXPECT_TRUE(rig.status().locked);
  EXPECT_EQ(rig.status().lock_message, std::nullopt);
  EXPECT_FALSE(ack_of(rig.execute(act::Lock{.message = std::string(501, 'x')})).ok);
  rig.execute(act::Unlock{});
  // Comparing the whole status with a fresh one catches any field the unlock leaves behind.
  EXPECT_EQ(rig.status(), protocol::SessionStatus{});
  EXPECT_FALSE(ack_of(rig.execute(act::Lock{.message = std::string(501, 'x')})).ok);
  EXPECT_FALSE(rig.status().locked);  // refused, not locked
}

TEST(ExecuteCommand, MessagesAndWebsitesNeedAnAppAndGoAsGiven) {
  PcRig rig;
  EXPECT_EQ(error_of(rig.execute(act::Message{.text = "Hello"})), kNoApp);
  EXPECT_EQ(error_of(rig.execute(act::OpenUrl{.url = "https://example.com"})), kNoApp);
  EXPECT_EQ(rig.sessions_->lock()->message_counter, 0u);  // not counted without an app

  auto app = rig.app();
  ASSERT_TRUE(app);
  const auto ms = rig.clock_.wall_ms();
  EXPECT_TRUE(ack_of(rig.execute(act::Message{.text = " Page 12 "})).ok);
  EXPECT_TRUE(ack_of(rig.execute(act::Message{.text = "Page 13"})).ok);
  EXPECT_TRUE(ack_of(rig.execute(act::OpenUrl{.url = "HTTPS://example.com/x"})).ok);
  ASSERT_TRUE(app->wait_for_frames(5));
  const auto frames = app->received();
  const auto& first = std::get<ts::Message>(*frames[2].message);
  const auto& second = std::get<ts::Message>(*frames[3].message);
  // The id is the wall time, a dash and the message counter. Both messages go out in the same
  // millisecond, so only the counter keeps them apart; it starts at 1 because the refused message
  // was not counted.
  EXPECT_EQ(first, (ts::Message{.id = std::to_string(ms) + "-1", .text = " Page 12 ", .at = ms}));
  EXPECT_EQ(second.id, std::to_string(ms) + "-2");
  EXPECT_EQ(std::get<ts::OpenUrl>(*frames[4].message).url, "HTTPS://example.com/x");
}

TEST(ExecuteCommand, LowerHandAnswersAckHandLoweredAndState) {
  PcRig rig;
  // The hand is held both by the link and in the session status. The test raises both itself, and
  // the command has to clear both.
  rig.link_.hand = link::Hand{.raised = true, .note = "help"};
  rig.on_io([&] {
    rig.context_->set_status_hand(rig.link_.hand);
    return 0;
  });
  ASSERT_TRUE(rig.status().hand_raised);
  auto answers = rig.execute(act::LowerHand{});
  ASSERT_EQ(answers.size(), 3u);
  EXPECT_TRUE(ack_of(answers).ok);
  EXPECT_TRUE(std::holds_alternative<am::HandLowered>(answers[1]));
  EXPECT_TRUE(std::holds_alternative<am::State>(answers[2]));
  EXPECT_EQ(rig.link_.hand, link::Hand{});
  EXPECT_FALSE(rig.status().hand_raised);
  EXPECT_EQ(rig.status().hand_note, std::nullopt);
}

TEST(ExecuteCommand, WebRulesAndUpdatesAnswerWhatThisPcCanDo) {
  struct Case {
    const char* name;
    bool admin;
    protocol::Action action;
    std::string error;
  };
  const Case cases[] = {
      {"internet without rights", false, act::Internet{.on = false},
       "Internet rules work only when PLOVEN Lab runs as the PC's service."},
      {"websites without rights", false, act::BlockSites{.sites = {"example.com"}},
       "Internet rules work only when PLOVEN Lab runs as the PC's service."},
      {"internet with rights", true, act::Internet{.on = false}, "not built on this PC yet"},
      {"an update", true, act::Update{.manifest = "{}", .signature = "c2ln"},
       "this PC does not take updates from the hub"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Made before the rig and destroyed after it, so the capture covers the rig's whole life.
    testing::LogCapture logs;
    PcRig rig({.is_admin = c.admin});
    auto answers = rig.execute(c.action);
    EXPECT_EQ(error_of(answers), c.error);
    // A refused command must leave the reported web rules as they were, even though the action
    // asked for a change.
    const auto& state = std::get<am::State>(answers.back()).state;
    EXPECT_FALSE(state.internet_off);
    EXPECT_TRUE(state.blocked.empty());
    EXPECT_EQ(
        logs.count("command failed: " + c.error + " action=" + std::string(protocol::action_name(c.action)) + " id=c1"),
        1u);
  }
}

}  // namespace
}  // namespace lab::agent::pc
