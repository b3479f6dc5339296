// Roles, logins across consoles and the wrong-PIN lockout, through the real
// tutorbay with the console test client.
#include <gtest/gtest.h>

#include <algorithm>

#include "hub/testing/console_client.hpp"
#include "hub/testing/tutorbay_process.hpp"

namespace lab::e2e {
namespace {

namespace pr = protocol;
using namespace std::chrono_literals;
using hub::testing::ConsoleClient;
using hub::testing::event_types;
using hub::testing::Tutorbay;

// Sets up a lab with an admin on one console and a teacher account, then opens further consoles to
// see who gets which events and whose login ends when. The tests compare answers and events with
// the audit log, which the admin's console reads through audit_page(). Events wait in each client
// until read, so a test drains a console before it checks what comes next. A quiet_for() wait
// shows that a console was told nothing.
constexpr const char* kAdmin = "Ann";
constexpr const char* kAdminPin = "246810";
constexpr const char* kTeacher = "Ben";
constexpr const char* kTeacherPin = "135791";
const std::string kAdminsOnly = "Only lab admins can do this.";

// A lab with its admin logged in on one console and one teacher account.
// The audit page a request gets; a failure when the answer is not one.
pr::ev::Audit audit_page(ConsoleClient& console, pr::msg::Audit request) {
  auto answer = console.request(std::move(request));
  if (!answer || !std::holds_alternative<pr::ev::Audit>(*answer)) {
    ADD_FAILURE() << "no audit page";
    return {};
  }
  return std::get<pr::ev::Audit>(std::move(*answer));
}

// True when the request is answered `done` with ok.
bool done_ok(ConsoleClient& console, const pr::ConsoleMessage& message) {
  auto done = console.request_done(message);
  if (done && !done->ok) ADD_FAILURE() << done->error.value_or("");
  return done && done->ok;
}

class ConsoleRoles : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(hub_.ready()) << hub_.log();
    // The admin's console stays open for the whole test, since the audit checks go through it.
    admin_ = connect();
    auto setup = admin_->setup(kAdmin, kAdminPin);
    ASSERT_TRUE(setup && setup->ok) << hub_.log();
    admin_->drain();
    auto added = admin_->request_done(
        pr::msg::AddUser{.request_id = "add", .name = kTeacher, .pin = kTeacherPin, .role = pr::Role::teacher});
    ASSERT_TRUE(added && added->ok) << (added && added->error ? *added->error : "no answer");
    // Drained a second time because adding an account sends a `users` event to admins. Left
    // unread, it would turn up in the tests that compare the admin's next events.
    admin_->drain();
  }

  std::unique_ptr<ConsoleClient> connect() { return ConsoleClient::connect("127.0.0.1", hub_.console_port()); }

  // A console logged in as the teacher; its token in `token` when asked.
  std::unique_ptr<ConsoleClient> teacher(std::string* token = nullptr) {
    auto console = connect();
    auto result = console->login(kTeacher, kTeacherPin);
    EXPECT_TRUE(result && result->ok && result->token);
    if (token && result && result->token) *token = *result->token;
    return console;
  }

  // Only the total is used, so the limit of 0 asks for no entries.
  std::uint32_t audit_rows() { return audit_page(*admin_, {.request_id = admin_->request_id(), .limit = 0}).total; }

  Tutorbay hub_{TUTORBAY_PATH};
  std::unique_ptr<ConsoleClient> admin_;
};

TEST_F(ConsoleRoles, ATeacherGetsNoAdminEventsAndIsRefusedTheAdminRequests) {
  auto ben = teacher();
  // A teacher's sequence ends after `class`: the `pairing`, `users`, `update` and `usage` events
  // of an admin's login are left out.
  EXPECT_EQ(event_types(ben->drain()), (std::vector<std::string>{"snapshot", "room", "presenting", "class"}));
  admin_->drain();  // the `users` event of Ben's login

  // Counted after Ben's login, so that anything the login itself may write is not taken for a row
  // of the refused requests.
  const std::uint32_t rows_before = audit_rows();
  // The PC "pc-1" and the pairing "p" are never made in this test. The answer is still the one
  // about roles, so the role is checked before the names are looked up.
  const std::vector<pr::ConsoleMessage> kAdminOnly = {
      pr::msg::Audit{.request_id = "x1", .limit = 10},
      pr::msg::AddUser{.request_id = "x2", .name = "Cy", .pin = "975310", .role = pr::Role::admin},
      pr::msg::RemoveUser{.request_id = "x3", .name = kAdmin},
      pr::msg::ResetPin{.request_id = "x4", .name = kAdmin, .pin = "975310"},
      pr::msg::RenameLab{.request_id = "x5", .name = "Mine"},
      pr::msg::OpenPairing{.request_id = "x6"},
      pr::msg::ClosePairing{.request_id = "x7"},
      pr::msg::ApprovePairing{.request_id = "x8", .pairing_id = "p"},
      pr::msg::RejectPairing{.request_id = "x9", .pairing_id = "p"},
      pr::msg::RenamePc{.request_id = "x10", .device_id = "pc-1", .name = "Front"},
      pr::msg::Unpair{.request_id = "x11", .device_id = "pc-1"},
      pr::msg::SetRoom{.request_id = "x12", .rows = 3, .cols = 3},
      pr::msg::SetSeat{.request_id = "x13", .device_id = "pc-1"},
      pr::msg::CheckUpdate{.request_id = "x14"},
      pr::msg::UpdatePcs{.request_id = "x15"},
      pr::msg::SetUsageReports{.request_id = "x16", .on = false},
      pr::msg::PreviewUsageReport{.request_id = "x17"},
  };
  for (const auto& message : kAdminOnly) {
    SCOPED_TRACE(pr::console_message_type(message));
    auto done = ben->request_done(message);
    ASSERT_TRUE(done.has_value());
    EXPECT_FALSE(done->ok);
    EXPECT_EQ(done->error, std::optional<std::string>(kAdminsOnly));
  }
  // Equal counts show that the refused requests wrote no audit rows. The Audit request of this
  // helper does not add one either.
  EXPECT_EQ(audit_rows(), rows_before);

  // An account change tells the admins with `users`; the teacher hears nothing.
  ASSERT_TRUE(done_ok(
      *admin_,
      pr::msg::AddUser{.request_id = admin_->request_id(), .name = "Cy", .pin = "975310", .role = pr::Role::teacher}));
  EXPECT_EQ(event_types(admin_->drain()), std::vector<std::string>{"users"});
  // The wait starts after the admin has had its `users` event, so the hub has already sent out the
  // change.
  EXPECT_TRUE(ben->quiet_for(300ms));
}

TEST_F(ConsoleRoles, UpdatesAreRefusedAsCommandsForEveryRole) {
  auto ben = teacher();
  ben->drain();
  // The admin is refused with the same text as the teacher, so this rule is about the action and
  // not the role.
  for (ConsoleClient* console : {admin_.get(), ben.get()}) {
    auto answer = console->request(pr::msg::Command{
        .request_id = "u1", .targets = {"pc-1"}, .action = pr::action::Update{.manifest = "{}", .signature = "s"}});
    ASSERT_TRUE(answer.has_value());
    // A command is answered with a CommandResult, not with `done`, even when it is refused as a
    // whole.
    const auto* result = std::get_if<pr::ev::CommandResult>(&*answer);
    ASSERT_NE(result, nullptr);
    // "pc-1" is not named in the result: the one failure is under "*", which stands for the whole
    // command, and nothing was sent.
    EXPECT_EQ(result->result, (pr::CommandResult{.request_id = "u1",
                                                 .action = "update",
                                                 .sent = 0,
                                                 .ok = 0,
                                                 .failed = {{"*", "Updates come from Settings → Student PCs."}}}));
  }
}

TEST_F(ConsoleRoles, LoginsAcrossConsoles) {
  auto first = teacher();
  first->drain();
  std::string token;
  auto second = teacher(&token);
  second->drain();
  // Drained again after the second login, so that the next event read from this console is the one
  // that the PIN change causes.
  first->drain();

  // A new PIN on one console ends the login on the other: one signed_out,
  // and from then on it is logged out.
  auto changed =
      second->request_done(pr::msg::ChangePin{.request_id = "c1", .old_pin = kTeacherPin, .new_pin = "864209"});
  ASSERT_TRUE(changed && changed->ok) << (changed && changed->error ? *changed->error : "no answer");
  EXPECT_EQ(first->next_as<pr::ev::SignedOut>(), (pr::ev::SignedOut{"Your session ended. Log in again."}));
  ASSERT_TRUE(done_ok(
      *admin_,
      pr::msg::AddUser{.request_id = admin_->request_id(), .name = "Cy", .pin = "975310", .role = pr::Role::teacher}));
  EXPECT_TRUE(first->quiet_for(300ms));
  // The login has ended but the connection has not: the console can still send and gets the gate's
  // answer.
  ASSERT_TRUE(first->send(pr::msg::Watch{}));
  EXPECT_EQ(first->next_as<pr::ev::Error>(), (pr::ev::Error{"Log in first."}));

  // The console that changed it keeps its login; `resume` elsewhere gives
  // the same token and the whole sequence again.
  auto third = connect();
  // The token came from the second console's login, before the PIN change. That it still works
  // shows that the change spared the login which made it.
  auto resumed = third->resume(token);
  ASSERT_TRUE(resumed && resumed->ok);
  EXPECT_EQ(resumed->token, std::optional<std::string>(token));
  // A resumed login gets the events of the teacher's role, the same four as after a login with a
  // PIN.
  EXPECT_EQ(event_types(third->drain()), (std::vector<std::string>{"snapshot", "room", "presenting", "class"}));

  // logout: no answer, then the gate.
  ASSERT_TRUE(third->send(pr::msg::Logout{}));
  EXPECT_TRUE(third->quiet_for(300ms));
  ASSERT_TRUE(third->send(pr::msg::Watch{}));
  EXPECT_EQ(third->next_as<pr::ev::Error>(), (pr::ev::Error{"Log in first."}));
}

TEST_F(ConsoleRoles, FiveWrongPinsLockTheAccountAndTheAuditShowsIt) {
  auto guest = connect();
  // The fifth wrong PIN still gets the usual answer. The lock shows from the sixth attempt on.
  for (int i = 0; i < 5; ++i) {
    auto wrong = guest->login(kTeacher, "000001");
    ASSERT_TRUE(wrong.has_value());
    EXPECT_EQ(wrong->error, std::optional<std::string>("Name or PIN is not right."));
  }
  // The PIN is right this time, so the refusal comes from the lock and not from the comparison.
  auto locked = guest->login(kTeacher, kTeacherPin);
  ASSERT_TRUE(locked.has_value());
  EXPECT_EQ(locked->error, std::optional<std::string>("Too many wrong PINs. Try again in 5 min."));

  const auto page = audit_page(*admin_, {.request_id = "a1", .limit = 10, .action = "lockout"});
  EXPECT_EQ(page.total, 1u);
  ASSERT_EQ(page.entries.size(), 1u);
  // Nobody was logged in, so the actor is "Login" and the account that was locked is found under
  // targets.
  EXPECT_EQ(page.entries[0].actor, "Login");
  EXPECT_EQ(page.entries[0].targets, kTeacher);
  EXPECT_EQ(page.entries[0].detail,
            std::optional<std::string>("5 wrong PINs on the lab computer; locked for 5 minutes"));

  // Paging, newest first, and the `who` filter, over the wire.
  const auto all = audit_page(*admin_, {.request_id = "a2", .limit = 1000});
  ASSERT_GE(all.total, 3u);  // setup, add_teacher, lockout
  // The limit of 1000 is far above the few rows of this test, so one page holds them all and its
  // size equals the total.
  EXPECT_EQ(all.entries.size(), all.total);
  EXPECT_TRUE(
      std::is_sorted(all.entries.begin(), all.entries.end(), [](const auto& a, const auto& b) { return a.id > b.id; }));
  // With the newest first, skipping one row and asking for one gives entries[1] of the full list.
  // The total counts all matching rows and not the page, and it has not grown, so reading the
  // audit log adds no rows.
  const auto second_page = audit_page(*admin_, {.request_id = "a3", .limit = 1, .offset = 1});
  ASSERT_EQ(second_page.entries.size(), 1u);
  EXPECT_EQ(second_page.entries[0], all.entries[1]);
  EXPECT_EQ(second_page.total, all.total);
  // The filter takes the plain account name, while the rows carry the role as well: "Ann" finds
  // "Ann (admin)". At least two are expected, the setup and the added teacher.
  const auto by_ann = audit_page(*admin_, {.request_id = "a4", .limit = 1000, .who = kAdmin});
  EXPECT_GE(by_ann.total, 2u);
  for (const auto& entry : by_ann.entries) EXPECT_EQ(entry.actor, "Ann (admin)");
}

}  // namespace
}  // namespace lab::e2e
