// The console's way in, through the real tutorbay: the first setup, the
// login gate and the protocol faults that close a connection.
#include <gtest/gtest.h>

#include <future>
#include <regex>
#include <thread>

#include "hub/testing/console_client.hpp"
#include "hub/testing/tutorbay_process.hpp"

namespace lab::e2e {
namespace {

namespace pr = protocol;
using namespace std::chrono_literals;
using hub::testing::ConsoleClient;
using hub::testing::event_types;
using hub::testing::Tutorbay;
using hub::testing::TutorbayOptions;

// Drives a real hub over its console port from the first welcome to a logged-in session. connect()
// gives a console that has its welcome, set_up_lab() goes on to the first admin account, and
// welcome_of() reads what a new console is told, which is how the tests see whether an earlier
// setup changed the lab. The tests count on starting with a lab that is not set up. Later steps
// build on earlier ones, since setup works once and wrong PINs add up against an account.
constexpr const char* kAdmin = "Ann";
constexpr const char* kAdminPin = "246810";

class ConsoleGate : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(hub_.ready()) << hub_.log(); }

  std::unique_ptr<ConsoleClient> connect() {
    auto client = ConsoleClient::connect("127.0.0.1", hub_.console_port());
    EXPECT_TRUE(client->welcome().has_value()) << hub_.log();
    return client;
  }

  // A console logged in as the lab's first admin, its login sequence read.
  std::unique_ptr<ConsoleClient> set_up_lab() {
    // The events that follow a login wait in the client until they are read, so they are drained
    // here to keep them out of a later wait.
    auto admin = connect();
    auto result = admin->setup(kAdmin, kAdminPin);
    EXPECT_TRUE(result && result->ok) << (result && result->error ? *result->error : "no answer");
    admin->drain();
    return admin;
  }

  Tutorbay hub_{TUTORBAY_PATH};
};

// The welcome of a new console; a failure when none came.
pr::ev::Welcome welcome_of(const std::unique_ptr<ConsoleClient>& console) {
  // The welcome is returned by value because callers pass a temporary console, as in
  // welcome_of(connect()), which is gone at the end of their expression.
  if (!console->welcome()) {
    ADD_FAILURE() << "no welcome";
    return {};
  }
  return *console->welcome();
}

// regex_match must cover the whole text, so 63 or 65 digits fail, as do capital letters. A missing
// token gives false.
bool is_token(const std::optional<std::string>& token) {
  return token && std::regex_match(*token, std::regex("[0-9a-f]{64}"));
}

// Gives nullptr when the index is past the end or the event there is of another type. Callers
// check the list of event types or the pointer before they use it.
template <class E>
const E* as(const std::vector<pr::ConsoleEvent>& events, std::size_t index) {
  return index < events.size() ? std::get_if<E>(&events[index]) : nullptr;
}

TEST_F(ConsoleGate, FirstSetupGivesTheAdminTheWholeLoginSequence) {
  auto console = connect();
  ASSERT_TRUE(console->welcome());
  EXPECT_TRUE(console->welcome()->needs_setup);

  // The spaces around the name are there to be trimmed: a later welcome shows "Room 12".
  auto result = console->setup(kAdmin, kAdminPin, "  Room 12  ");
  ASSERT_TRUE(result.has_value());
  ASSERT_TRUE(result->ok) << result->error.value_or("");
  EXPECT_TRUE(is_token(result->token));
  ASSERT_TRUE(result->user.has_value());
  EXPECT_EQ(result->user->name, kAdmin);
  EXPECT_EQ(result->user->role, pr::Role::admin);

  auto sequence = console->drain();
  // This must stay fatal: the lines below dereference as<>() by position, which holds only when
  // these eight types came in this order.
  ASSERT_EQ(event_types(sequence), (std::vector<std::string>{"snapshot", "room", "presenting", "class", "pairing",
                                                             "users", "update", "usage"}));
  EXPECT_TRUE(as<pr::ev::Snapshot>(sequence, 0)->devices.empty());
  EXPECT_EQ(as<pr::ev::Room>(sequence, 1)->room, (pr::Room{.rows = 5, .cols = 6}));
  EXPECT_EQ(as<pr::ev::Presenting>(sequence, 2)->presenting, std::nullopt);
  EXPECT_EQ(as<pr::ev::Class>(sequence, 3)->class_, std::nullopt);
  EXPECT_EQ(as<pr::ev::Pairing>(sequence, 4)->pairing, pr::PairingView{});
  // A reference into `sequence`, so the vector has to stay unchanged while it is used.
  const auto& users = as<pr::ev::Users>(sequence, 5)->users;
  ASSERT_EQ(users.size(), 1u);
  EXPECT_EQ(users[0].name, kAdmin);
  EXPECT_EQ(users[0].role, pr::Role::admin);
  const auto* update = as<pr::ev::Update>(sequence, 6);
  EXPECT_EQ(update->request_id, std::nullopt);
  EXPECT_EQ(update->offer, std::nullopt);
  EXPECT_EQ(update->folder, std::optional<std::string>((hub_.hub_dir() / "updates").string()));
  EXPECT_FALSE(as<pr::ev::Usage>(sequence, 7)->usage.sends);  // LAB_REPORT_URL=off

  // A second console shows that the name and the finished setup belong to the hub, not to the
  // connection that made them.
  const auto later = welcome_of(connect());
  EXPECT_EQ(later.lab_name, "Room 12");
  EXPECT_FALSE(later.needs_setup);

  // Logins live in memory only: after a restart the token is gone.
  ASSERT_TRUE(hub_.restart()) << hub_.log();
  auto after_restart = connect();
  auto resumed = after_restart->resume(*result->token);
  ASSERT_TRUE(resumed.has_value());
  EXPECT_FALSE(resumed->ok);
  EXPECT_EQ(resumed->error, std::optional<std::string>("Your session ended. Log in again."));
  // A refused resume brings its answer and then nothing, so no login sequence leaks to a console
  // that is not logged in.
  EXPECT_TRUE(after_restart->quiet_for(200ms));
}

TEST_F(ConsoleGate, AnswersBeforeAndAroundTheLogin) {
  {
    SCOPED_TRACE("setup with a blank lab name keeps the name; one of 61 characters makes no account");
    auto console = connect();
    // One character over the limit of 60. The refusal leaves needs_setup true for a new console,
    // and the same connection may then try again.
    auto too_long = console->setup(kAdmin, kAdminPin, std::string(61, 'x'));
    ASSERT_TRUE(too_long.has_value());
    EXPECT_EQ(too_long->error, std::optional<std::string>("Enter a lab name of up to 60 characters."));
    EXPECT_TRUE(welcome_of(connect()).needs_setup);
    auto blank = console->setup(kAdmin, kAdminPin, "   ");
    ASSERT_TRUE(blank && blank->ok);
    // A name of spaces alone counts as none given, so the lab keeps the name it had before setup.
    EXPECT_EQ(welcome_of(connect()).lab_name, "Computer Lab 1");
  }
  // The console that did the setup closed with the block above, so the admin logs in on a new
  // connection.
  auto admin = connect();
  auto logged_in = admin->login(kAdmin, kAdminPin);
  ASSERT_TRUE(logged_in && logged_in->ok);
  admin->drain();
  auto added = admin->request_done(
      pr::msg::AddUser{.request_id = admin->request_id(), .name = "Ben", .pin = "135791", .role = pr::Role::teacher});
  ASSERT_TRUE(added && added->ok);

  auto guest = connect();
  const std::string not_right = "Name or PIN is not right.";
  const std::string set_up_already = "This lab is already set up. Log in instead.";
  // The console pointers are borrowed from `guest` and `admin`, which outlive the table.
  struct Case {
    const char* name;
    ConsoleClient* console;
    pr::ConsoleMessage message;
    std::string error;
  };
  // An unknown name, an overlong name and a wrong PIN share one error text, so the answer doesn't
  // tell whether an account exists. The row "l3" is one counted wrong PIN for Ann, which matters
  // for the loop further down.
  const Case kCases[] = {
      {"setup again, not logged in", guest.get(), pr::msg::Setup{"s1", "Cy", "975310", ""}, set_up_already},
      {"setup again, logged in", admin.get(), pr::msg::Setup{"s2", "Cy", "975310", ""}, set_up_already},
      {"a name of 41 characters", guest.get(), pr::msg::Login{"l1", std::string(41, 'a'), kAdminPin}, not_right},
      {"an unknown name", guest.get(), pr::msg::Login{"l2", "Nobody", kAdminPin}, not_right},
      {"a wrong PIN", guest.get(), pr::msg::Login{"l3", kAdmin, "999999"}, not_right},
      {"another account's wrong PIN from a logged-in console", admin.get(), pr::msg::Login{"l4", "Ben", "999999"},
       not_right},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    auto answer = c.console->request(c.message);
    ASSERT_TRUE(answer.has_value());
    // Setup and Login are both answered with an Auth event, so one check serves all rows.
    const auto* auth = std::get_if<pr::ev::Auth>(&*answer);
    ASSERT_NE(auth, nullptr);
    EXPECT_FALSE(auth->result.ok);
    EXPECT_EQ(auth->result.error, std::optional<std::string>(c.error));
  }
  // The refused login left the admin's console logged in as the admin.
  auto page = admin->request(pr::msg::Audit{.request_id = "a1", .limit = 10});
  ASSERT_TRUE(page.has_value());
  EXPECT_TRUE(std::holds_alternative<pr::ev::Audit>(*page));

  // A PIN over 256 bytes is refused before it is checked and is not
  // counted: five of them leave the account open.
  for (int i = 0; i < 5; ++i) {
    // 257 bytes is one over the limit. With the wrong PIN of row "l3", counting these five would
    // make six for Ann, and five are enough to lock an account, so the right PIN below would be
    // refused.
    auto refused = guest->login(kAdmin, std::string(257, '7'));
    ASSERT_TRUE(refused.has_value());
    EXPECT_EQ(refused->error, std::optional<std::string>(not_right));
  }
  auto right = guest->login(kAdmin, kAdminPin);
  ASSERT_TRUE(right.has_value());
  EXPECT_TRUE(right->ok);

  // This console never logs in. It shows what the gate answers on an open connection: nothing to a
  // hello with protocol 1, an error to another version, and "Log in first." to a command.
  auto other = connect();
  EXPECT_TRUE(other->send(pr::msg::Hello{.protocol = 1}));
  EXPECT_TRUE(other->quiet_for(200ms));
  EXPECT_TRUE(other->send(pr::msg::Hello{.protocol = 2}));
  EXPECT_EQ(other->next_as<pr::ev::Error>(), (pr::ev::Error{"console speaks protocol 2; this hub speaks 1"}));
  EXPECT_TRUE(other->send(pr::msg::Command{.request_id = "c1", .action = pr::action::Unlock{}}));
  EXPECT_EQ(other->next_as<pr::ev::Error>(), (pr::ev::Error{"Log in first."}));
  // A text of exactly 65,536 bytes is read.
  std::string padded = R"({"type":"hello",)";
  // The opening part has 16 bytes and the closing part 13, so 65,507 spaces go between them: 16 +
  // 65,507 + 13 = 65,536. JSON allows spaces there, so the text still reads as a hello. Protocol 2
  // is used because its error proves that the text was read, where a hello with protocol 1 gets no
  // answer.
  padded += std::string(65'536 - padded.size() - 13, ' ') + R"("protocol":2})";
  ASSERT_EQ(padded.size(), 65'536u);
  EXPECT_TRUE(other->send_text(padded));
  EXPECT_EQ(other->next_as<pr::ev::Error>(), (pr::ev::Error{"console speaks protocol 2; this hub speaks 1"}));
  // Neither the errors nor the text of the largest size ended the connection, unlike the faults in
  // the next test.
  EXPECT_FALSE(other->closed_within(200ms));
}

TEST_F(ConsoleGate, ProtocolFaultsCloseTheConnection) {
  struct Case {
    const char* name;
    std::string text;
    bool binary = false;
  };
  std::string over = R"({"type":"hello",)";
  // Here 65,508 spaces bring the total to 65,537 bytes. The text is otherwise a valid hello with
  // protocol 1, so its size is the one thing wrong with it.
  over += std::string(65'537 - over.size() - 13, ' ') + R"("protocol":1})";
  // The two binary bytes are the ones that begin an upload frame in the file share tests, sent
  // here by a console that has not logged in.
  const Case kCases[] = {
      {"65,537 bytes", over},
      {"an unknown type", R"({"type":"ping"})"},
      {"characters after the object", R"({"type":"hello","protocol":1} x)"},
      {"a binary frame before login", std::string("\x55\x01", 2), true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // A new connection for each row, because the one before was closed by its fault.
    auto console = connect();
    ASSERT_TRUE(c.binary ? console->send_binary(c.text) : console->send_text(c.text));
    EXPECT_TRUE(console->closed_within(3s));
  }
}

TEST_F(ConsoleGate, TwoSetupsAtOnceMakeOneAdmin) {
  auto first = connect();
  auto second = connect();
  // launch::async gives each setup its own thread, so both requests can reach the hub together.
  // The lambdas hold `first` and `second` by reference, so neither may be moved before both get()
  // calls have returned.
  auto one = std::async(std::launch::async, [&] { return first->setup("Ann", kAdminPin, "Lab A"); });
  auto two = std::async(std::launch::async, [&] { return second->setup("Bea", kAdminPin, "Lab B"); });
  // The order is fixed by the get() calls, not by who finished first: results[0] is Ann's with
  // "Lab A", results[1] is Bea's with "Lab B".
  auto results = std::vector{one.get(), two.get()};
  int successes = 0;
  for (const auto& result : results) {
    ASSERT_TRUE(result.has_value());
    if (result->ok) {
      ++successes;
    } else {
      EXPECT_EQ(result->error, std::optional<std::string>("This lab is already set up. Log in instead."));
    }
  }
  EXPECT_EQ(successes, 1);
  // The refused setup changed nothing: the lab has the winner's name.
  EXPECT_EQ(welcome_of(connect()).lab_name, results[0]->ok ? "Lab A" : "Lab B");
  auto winner = results[0]->ok ? std::move(first) : std::move(second);
  // The winner's login sequence has not been read yet, so it is still whole and `users` is at
  // index 5, as in the first test.
  auto sequence = winner->drain();
  auto* users = as<pr::ev::Users>(sequence, 5);
  ASSERT_NE(users, nullptr) << testing::PrintToString(event_types(sequence));
  EXPECT_EQ(users->users.size(), 1u);
  // One "setup" row, by the winner.
  auto page = winner->request(pr::msg::Audit{.request_id = "a1", .limit = 100, .action = "setup"});
  ASSERT_TRUE(page && std::holds_alternative<pr::ev::Audit>(*page));
  // A total of 1 shows that the refused setup left no row of its own.
  EXPECT_EQ(std::get<pr::ev::Audit>(*page).total, 1u);
}

// Stands outside the fixture because the hub needs other options when it starts.
TEST(ConsoleGateOffTheHubComputer, SetupIsRefused) {
  // On a hub listening on [::], a console on 127.0.0.1 arrives as
  // ::ffff:127.0.0.1: another computer as far as the hub is concerned.
  Tutorbay hub(TUTORBAY_PATH, TutorbayOptions{.console_on_any_address = true});
  ASSERT_TRUE(hub.ready()) << hub.log();
  auto console = ConsoleClient::connect("127.0.0.1", hub.console_port());
  ASSERT_TRUE(console->welcome());
  auto result = console->setup(kAdmin, kAdminPin);
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->error, std::optional<std::string>("Set up PLOVEN Lab on the teacher's computer itself first."));
  // Asking from a new connection shows that the refused setup made no account.
  EXPECT_TRUE(welcome_of(ConsoleClient::connect("127.0.0.1", hub.console_port())).needs_setup);
}

}  // namespace
}  // namespace lab::e2e
