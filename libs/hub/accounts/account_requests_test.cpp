#include "hub/accounts/account_requests.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "hub/accounts/pin_checks.hpp"
#include "hub/accounts/pin_hash.hpp"
#include "hub/accounts/users_view.hpp"
#include "hub/store/audit.hpp"
#include "hub/testing/accounts_hub.hpp"

namespace lab::hub::accounts {
namespace {

namespace pr = protocol;
using testing::AccountsHub;

const std::string kPin(testing::kFixturePin);

IpAddress ip(const std::string& text) {
  return IpAddress::parse(text).value();
}

Caller ann() {
  return Caller{.name = "Ann", .role = pr::Role::admin, .token = std::string(64, 'a'), .client = ip("127.0.0.1")};
}
Caller bob() {
  return Caller{.name = "Bob", .role = pr::Role::teacher, .token = std::string(64, 'b'), .client = ip("10.0.0.5")};
}

// Every account as "name role hash", in id order.
std::vector<std::string> accounts_of(AccountsHub& hub) {
  return hub.state->store
      .with([](store::Database& db) -> Result<std::vector<std::string>> {
        LAB_TRY(auto stmt, store::Statement::prepare(db, "SELECT name, role, pin_hash FROM users ORDER BY id"));
        std::vector<std::string> rows;
        while (stmt.step().value_or(false)) rows.push_back(*stmt.text(0) + " " + *stmt.text(1) + " " + *stmt.text(2));
        return rows;
      })
      .value();
}

// Every audit row as the console sees it, oldest first.
std::vector<pr::AuditEntry> audit_rows(AccountsHub& hub) {
  auto page = hub.state->audit.read(1000, 0, std::nullopt, std::nullopt);
  return {page.entries.rbegin(), page.entries.rend()};
}

struct Fixture {
  AccountsHub hub;
  Fixture() {
    hub.add_account("Ann", pr::Role::admin);
    hub.add_account("Bob", pr::Role::teacher);
  }
};

using Request = std::function<boost::asio::awaitable<Answer>(AccountParts)>;

// Makes the store refuse one kind of change from now on, for the requests'
// failure answers.
AccountParts refusing(AccountParts parts, const std::string& when) {
  const std::string sql =
      "CREATE TRIGGER refuse_change BEFORE " + when + " BEGIN SELECT RAISE(ABORT, 'disk is full'); END;";
  if (!parts.store.with([&](store::Database& db) { return db.exec(sql); })) throw std::runtime_error(sql);
  return parts;
}

TEST(AccountRequests, Table) {
  struct Case {
    std::string name;
    Request request;
    Answer want;
    std::vector<std::vector<std::string>> users_events;
    std::optional<std::string> audit_action;  // the one row a success writes
    std::size_t wrong_pin_records = 0;        // only a checked, wrong old PIN is counted
  };
  const std::vector<Case> cases = {
      {"a name differing only in ASCII case is taken",
       [](AccountParts p) {
         return handle_add_user(p, ann(), {"r", "bOB", "1357924", pr::Role::teacher});
       },
       "That name is already taken.",
       {},
       std::nullopt},
      {"one's own name in any case: reset_pin",
       [](AccountParts p) {
         return handle_reset_pin(p, ann(), {"r", "  aNN ", "1357924"});
       },
       "Change your own PIN with Change PIN.",
       {},
       std::nullopt},
      {"one's own name in any case: remove_user",
       [](AccountParts p) { return handle_remove_user(p, "Ann (admin)", "Ann", "ANN"); },
       "You cannot remove your own account.",
       {},
       std::nullopt},
      {"the only admin cannot be removed",
       [](AccountParts p) { return handle_remove_user(p, "Bob (teacher)", "Bob", "ann"); },
       "The lab needs at least one admin.",
       {},
       std::nullopt},
      {"an unknown name: reset_pin",
       [](AccountParts p) {
         return handle_reset_pin(p, ann(), {"r", "Cy", "1357924"});
       },
       "There is no account with that name.",
       {},
       std::nullopt},
      {"an unknown name: remove_user",
       [](AccountParts p) { return handle_remove_user(p, "Ann (admin)", "Ann", "Cy"); },
       "There is no account with that name.",
       {},
       std::nullopt},
      {"change_pin of an account that is gone",
       [](AccountParts p) {
         Caller gone = bob();
         gone.name = "Cy";
         return handle_change_pin(p, gone, {"r", kPin, "1357924"});
       },
       "There is no account with that name.",
       {},
       std::nullopt},
      {"change_pin whose new PIN breaks a rule",
       [](AccountParts p) {
         return handle_change_pin(p, bob(), {"r", "not-the-pin", "123456"});
       },
       "That PIN is too easy to guess.",
       {},
       std::nullopt},
      {"change_pin with a wrong old PIN",
       [](AccountParts p) {
         return handle_change_pin(p, bob(), {"r", "not-the-pin", "1357924"});
       },
       "Your current PIN is not right.",
       {},
       std::nullopt,
       1},
      {"reset_pin whose new hash cannot be saved",
       [](AccountParts p) {
         return handle_reset_pin(refusing(p, "UPDATE OF pin_hash ON users"), ann(), {"r", "Bob", "1357924"});
       },
       "Could not save the new PIN.",
       {},
       std::nullopt},
      {"change_pin whose new hash cannot be saved",
       [](AccountParts p) {
         return handle_change_pin(refusing(p, "UPDATE OF pin_hash ON users"), bob(), {"r", kPin, "1357924"});
       },
       "Could not save the new PIN.",
       {},
       std::nullopt},
      {"remove_user whose delete fails",
       [](AccountParts p) { return handle_remove_user(refusing(p, "DELETE ON users"), "Ann (admin)", "Ann", "Bob"); },
       "Could not remove the account.",
       {},
       std::nullopt},
      {"a teacher is removed with one admin left",
       [](AccountParts p) { return handle_remove_user(p, "Ann (admin)", "Ann", " bob "); },
       std::nullopt,
       {{"Ann"}},
       "remove_user"},
      {"an admin is added: admins first, then by name without case",
       [](AccountParts p) {
         return handle_add_user(p, ann(), {"r", " dan ", "1357924", pr::Role::admin});
       },
       std::nullopt,
       {{"Ann", "dan", "Bob"}},
       "add_admin"},
      {"a teacher is added",
       [](AccountParts p) {
         return handle_add_user(p, ann(), {"r", "Aaron", "1357924", pr::Role::teacher});
       },
       std::nullopt,
       {{"Ann", "Aaron", "Bob"}},
       "add_teacher"},
      {"reset_pin",
       [](AccountParts p) {
         return handle_reset_pin(p, ann(), {"r", "BOB", "1357924"});
       },
       std::nullopt,
       {{"Ann", "Bob"}},
       "reset_pin"},
      {"change_pin",
       [](AccountParts p) {
         return handle_change_pin(p, bob(), {"r", kPin, "1357924"});
       },
       std::nullopt,
       {{"Ann", "Bob"}},
       "change_pin"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    const auto accounts_before = accounts_of(f.hub);
    const std::uint64_t runs_before = argon2_runs();
    const lab::testing::LogLines lines;
    EXPECT_EQ(f.hub.run(c.request(f.hub.parts())), c.want);
    EXPECT_EQ(f.hub.users_events(), c.users_events);
    EXPECT_EQ(f.hub.state->failures.size(), c.wrong_pin_records);
    const auto rows = audit_rows(f.hub);
    if (!c.want) {
      ASSERT_EQ(rows.size(), 1u);
      EXPECT_EQ(rows[0].action, c.audit_action);
      EXPECT_NE(accounts_of(f.hub), accounts_before);
      continue;
    }
    // A refusal changes nothing.
    EXPECT_TRUE(rows.empty());
    EXPECT_EQ(accounts_of(f.hub), accounts_before);
    if (c.name == "change_pin whose new PIN breaks a rule") {
      EXPECT_EQ(argon2_runs(), runs_before);  // the old PIN was not checked (nor counted, above)
    }
    if (c.name == "remove_user whose delete fails") {
      const auto warned = lines.starting("could not remove an account: ");
      ASSERT_EQ(warned.size(), 1u);
      EXPECT_EQ(warned[0].level, log::Level::warn);
      EXPECT_NE(warned[0].message.find("disk is full"), std::string::npos);
    }
  }
}

TEST(AccountRequests, SuccessRowsNameTheStoredAccount) {
  Fixture f;
  ASSERT_EQ(f.hub.run(handle_reset_pin(f.hub.parts(), ann(), {"r", " bOb", "1357924"})), std::nullopt);
  ASSERT_EQ(f.hub.run(handle_add_user(f.hub.parts(), ann(), {"r", " Cara ", "1357924", pr::Role::teacher})),
            std::nullopt);
  const auto rows = audit_rows(f.hub);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].actor, "Ann (admin)");
  EXPECT_EQ(rows[0].targets, "Bob");
  EXPECT_EQ(rows[0].detail, "0 sessions ended");
  EXPECT_EQ(rows[1].targets, "Cara");
  EXPECT_EQ(rows[1].detail, std::nullopt);
  EXPECT_EQ(rows[1].at, f.hub.clock.wall_ms());
  // The new PIN works and the old one no longer does.
  auto bob_row = store::find_user(f.hub.state->store, "bob").value().value();
  EXPECT_TRUE(verify_pin("1357924", bob_row.pin_hash));
  EXPECT_FALSE(verify_pin(kPin, bob_row.pin_hash));
}

TEST(AccountRequests, SessionsEndedByAccountChanges) {
  // change_pin keeps the caller's token and ends the others.
  for (std::size_t others : {0u, 1u, 2u}) {
    SCOPED_TRACE(others);
    Fixture f;
    auto& sessions = f.hub.state->sessions;
    Caller caller = bob();
    caller.token = sessions.create("Bob", pr::Role::teacher, f.hub.clock.wall_ms());
    std::vector<std::string> other_tokens;
    for (std::size_t i = 0; i < others; ++i)
      other_tokens.push_back(sessions.create("BOB", pr::Role::teacher, f.hub.clock.wall_ms()));
    const std::string anns = sessions.create("Ann", pr::Role::admin, f.hub.clock.wall_ms());
    ASSERT_EQ(f.hub.run(handle_change_pin(f.hub.parts(), caller, {"r", kPin, "1357924"})), std::nullopt);
    EXPECT_TRUE(sessions.find(caller.token, f.hub.clock.wall_ms()));
    EXPECT_TRUE(sessions.find(anns, f.hub.clock.wall_ms()));
    for (const auto& token : other_tokens) EXPECT_FALSE(sessions.find(token, f.hub.clock.wall_ms()));
    const std::string want = others == 1 ? "1 session ended" : std::to_string(others) + " sessions ended";
    EXPECT_EQ(audit_rows(f.hub).back().detail, want);
  }

  // reset_pin and remove_user end them all; reset_pin forgets the name's
  // wrong-PIN records at every address.
  Fixture f;
  auto& sessions = f.hub.state->sessions;
  auto& failures = f.hub.state->failures;
  const std::uint64_t now = f.hub.clock.wall_ms();
  const std::string first = sessions.create("Bob", pr::Role::teacher, now);
  const std::string second = sessions.create("Bob", pr::Role::teacher, now);
  (void)failures.record_failure("Bob", ip("10.0.0.5"), now);
  (void)failures.record_failure("Bob", ip("10.0.0.6"), now);
  (void)failures.record_failure("Ann", ip("10.0.0.5"), now);
  ASSERT_EQ(f.hub.run(handle_reset_pin(f.hub.parts(), ann(), {"r", "Bob", "1357924"})), std::nullopt);
  EXPECT_FALSE(sessions.find(first, now));
  EXPECT_FALSE(sessions.find(second, now));
  EXPECT_EQ(audit_rows(f.hub).back().detail, "2 sessions ended");
  EXPECT_FALSE(failures.record_of("Bob", ip("10.0.0.5")));
  EXPECT_FALSE(failures.record_of("Bob", ip("10.0.0.6")));
  EXPECT_TRUE(failures.record_of("Ann", ip("10.0.0.5")));

  const std::string third = sessions.create("Bob", pr::Role::teacher, now);
  ASSERT_EQ(f.hub.run(handle_remove_user(f.hub.parts(), "Ann (admin)", "Ann", "Bob")), std::nullopt);
  EXPECT_FALSE(sessions.find(third, now));
  EXPECT_EQ(audit_rows(f.hub).back().detail, "1 session ended");
  EXPECT_EQ(audit_rows(f.hub).back().action, "remove_user");
}

TEST(AccountRequests, ChangePinThroughTheLockout) {
  Fixture f;
  const pr::msg::ChangePin wrong{"r", "not-the-pin", "1357924"};
  for (int attempt = 1; attempt <= 4; ++attempt) {
    EXPECT_EQ(f.hub.run(handle_change_pin(f.hub.parts(), bob(), wrong)), "Your current PIN is not right.");
  }
  EXPECT_TRUE(audit_rows(f.hub).empty());

  // The fifth wrong one locks the key and writes the lockout row.
  EXPECT_EQ(f.hub.run(handle_change_pin(f.hub.parts(), bob(), wrong)), "Your current PIN is not right.");
  const auto rows = audit_rows(f.hub);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].actor, "Login");
  EXPECT_EQ(rows[0].action, "lockout");
  EXPECT_EQ(rows[0].targets, "Bob");
  EXPECT_EQ(rows[0].detail, "5 wrong PINs from 10.0.0.5; locked for 5 minutes");

  // Locked: even the right PIN is not checked.
  const std::uint64_t runs = argon2_runs();
  EXPECT_EQ(f.hub.run(handle_change_pin(f.hub.parts(), bob(), {"r", kPin, "1357924"})),
            "Too many wrong PINs. Try again in 5 min.");
  EXPECT_EQ(argon2_runs(), runs);
  EXPECT_EQ(audit_rows(f.hub).size(), 1u);
}

TEST(AccountRequests, RightOldPinAsTheFifthAttemptLeavesNoLock) {
  Fixture f;
  const pr::msg::ChangePin wrong{"r", "not-the-pin", "1357924"};
  for (int attempt = 1; attempt <= 4; ++attempt) {
    EXPECT_EQ(f.hub.run(handle_change_pin(f.hub.parts(), bob(), wrong)), "Your current PIN is not right.");
  }
  EXPECT_EQ(f.hub.run(handle_change_pin(f.hub.parts(), bob(), {"r", kPin, "1357924"})), std::nullopt);
  EXPECT_EQ(f.hub.state->failures.size(), 0u);
  const auto rows = audit_rows(f.hub);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].action, "change_pin");
  // The next wrong PIN starts a new count instead of meeting a lock.
  EXPECT_EQ(f.hub.run(handle_change_pin(f.hub.parts(), bob(), {"r", kPin, "2468-next"})),
            "Your current PIN is not right.");
  EXPECT_EQ(f.hub.state->failures.record_of("Bob", bob().client)->count, 1u);
}

TEST(AccountRequests, ChangePinWaitsForThePinCheckLimit) {
  Fixture f;
  auto& limit = f.hub.state->pin_checks;
  std::vector<PinCheckLimit::Permit> held;
  for (std::size_t i = 0; i < kPinCheckPermits; ++i) held.push_back(f.hub.run(limit.acquire()));

  const std::uint64_t runs = argon2_runs();
  std::optional<Answer> answer;
  boost::asio::co_spawn(f.hub.io, handle_change_pin(f.hub.parts(), bob(), {"r", kPin, "1357924"}),
                        [&](std::exception_ptr, Answer a) { answer = std::move(a); });
  // The request reads the account on the pool first, then asks for a permit.
  f.hub.io.restart();
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (limit.waiting() == 0 && !answer && std::chrono::steady_clock::now() < give_up) {
    f.hub.io.run_one_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(limit.waiting(), 1u);
  EXPECT_FALSE(answer);
  EXPECT_EQ(argon2_runs(), runs);  // no PIN checked while the four permits are out

  held.pop_back();
  f.hub.io.restart();
  f.hub.io.run();
  ASSERT_TRUE(answer);
  EXPECT_EQ(*answer, std::nullopt);
  EXPECT_EQ(argon2_runs(), runs + 2);             // the old PIN's check and the new hash
  EXPECT_EQ(limit.held(), kPinCheckPermits - 1);  // its permit went back
  EXPECT_EQ(limit.waiting(), 0u);
}

TEST(AccountRequests, LoginSessionAndLastLogin) {
  Fixture f;
  const std::uint64_t now = f.hub.clock.wall_ms();
  const pr::AuthResult result = f.hub.run(create_session(f.hub.parts(), "Bob", pr::Role::teacher));
  EXPECT_TRUE(result.ok);
  EXPECT_EQ(result.error, std::nullopt);
  EXPECT_EQ(result.user, (pr::UserView{"Bob", pr::Role::teacher}));
  ASSERT_TRUE(result.token);
  EXPECT_EQ(result.token->size(), 64u);

  auto& sessions = f.hub.state->sessions;
  EXPECT_TRUE(sessions.find(*result.token, now + kSessionLifetimeMs - 1));
  EXPECT_FALSE(sessions.find(*result.token, now + kSessionLifetimeMs));

  // touch_last_login ran: the table has the time, and one `users` event went out.
  const auto users = users_view(f.hub.state->store);
  ASSERT_EQ(users.size(), 2u);
  EXPECT_EQ(users[1].name, "Bob");
  EXPECT_EQ(users[1].last_login, now);
  EXPECT_EQ(users[0].last_login, std::nullopt);
  EXPECT_EQ(f.hub.users_events(), (std::vector<std::vector<std::string>>{{"Ann", "Bob"}}));
}

TEST(AccountRequests, LastLoginNotSavedIsLoggedAndNotBroadcast) {
  Fixture f;
  lab::testing::LogLines lines;
  ASSERT_TRUE(f.hub.state->store.with([](store::Database& db) {
    return db.exec(
        "CREATE TRIGGER no_touch BEFORE UPDATE OF last_login ON users BEGIN SELECT RAISE(ABORT, 'disk full'); END;");
  }));
  f.hub.run(touch_last_login(f.hub.parts(), "Bob"));
  EXPECT_EQ(lines.starting("last login not saved: ").size(), 1u);
  EXPECT_TRUE(f.hub.users_events().empty());
}

TEST(AccountRequests, UnreadableAccountListIsEmptyWithAWarning) {
  Fixture f;
  lab::testing::LogLines lines;
  ASSERT_TRUE(f.hub.state->store.with(
      [](store::Database& db) { return db.exec("UPDATE users SET last_login = -5 WHERE name = 'Bob'"); }));
  EXPECT_TRUE(users_view(f.hub.state->store).empty());
  EXPECT_EQ(lines.starting("could not read accounts: ").size(), 1u);
}

TEST(AccountRequests, DummyHashIsMadeAtStartAndAnUnknownNameCostsOneCheck) {
  Fixture f;  // start_hub has run
  EXPECT_EQ(dummy_hash_runs(), 1u);
  const std::uint64_t runs = argon2_runs();
  EXPECT_FALSE(f.hub.run(check_pin(f.hub.state->pin_checks, f.hub.pool, "some-pin", dummy_pin_hash())));
  EXPECT_EQ(argon2_runs(), runs + 1);
  EXPECT_EQ(dummy_hash_runs(), 1u);
}

TEST(AccountRequests, AFailedAuditRowDoesNotFailTheRequest) {
  Fixture f;
  ASSERT_TRUE(f.hub.state->store.with([](store::Database& db) {
    return db.exec("CREATE TRIGGER refuse_rows BEFORE INSERT ON audit BEGIN SELECT RAISE(ABORT, 'disk is full'); END;");
  }));
  EXPECT_EQ(f.hub.run(handle_add_user(f.hub.parts(), ann(), {"r", "Cara", "1357924", pr::Role::teacher})),
            std::nullopt);
  EXPECT_EQ(f.hub.users_events(), (std::vector<std::vector<std::string>>{{"Ann", "Bob", "Cara"}}));
  EXPECT_TRUE(store::find_user(f.hub.state->store, "Cara").value());
  EXPECT_TRUE(audit_rows(f.hub).empty());
  EXPECT_EQ(f.hub.state->audit.write_failures(), 1u);
}

// Logs every level while it lives, so that every line reaches the observer.
class LogEverything {
 public:
  LogEverything() { log::init(log::Filter{.default_level = log::Level::trace}, false); }
  ~LogEverything() { log::init(log::Filter{}, false); }
  LogEverything(const LogEverything&) = delete;
  LogEverything& operator=(const LogEverything&) = delete;
};

TEST(AccountRequests, NoPinHashOrTokenIsLogged) {
  const LogEverything everything;
  lab::testing::LogLines lines;
  Fixture f;
  auto parts = [&] { return f.hub.parts(); };
  std::vector<std::string> secrets = {
      kPin, testing::fixture_pin_hash(), "not-the-pin", "9753-new-pin", "8642-reset-pin", "1357-cara-pin"};

  const pr::AuthResult login = f.hub.run(create_session(parts(), "Bob", pr::Role::teacher));
  ASSERT_TRUE(login.token);
  secrets.push_back(*login.token);
  Caller caller = bob();
  caller.token = *login.token;
  for (int attempt = 0; attempt < 6; ++attempt) {  // the fifth locks, the sixth is refused
    (void)f.hub.run(handle_change_pin(parts(), caller, {"r", "not-the-pin", "9753-new-pin"}));
  }
  caller.client = ip("10.0.0.9");
  ASSERT_EQ(f.hub.run(handle_change_pin(parts(), caller, {"r", kPin, "9753-new-pin"})), std::nullopt);
  secrets.push_back(store::find_user(f.hub.state->store, "Bob").value()->pin_hash);
  ASSERT_EQ(f.hub.run(handle_reset_pin(parts(), ann(), {"r", "Bob", "8642-reset-pin"})), std::nullopt);
  secrets.push_back(store::find_user(f.hub.state->store, "Bob").value()->pin_hash);
  ASSERT_EQ(f.hub.run(handle_add_user(parts(), ann(), {"r", "Cara", "1357-cara-pin", pr::Role::teacher})),
            std::nullopt);
  secrets.push_back(store::find_user(f.hub.state->store, "Cara").value()->pin_hash);
  ASSERT_EQ(f.hub.run(handle_remove_user(parts(), "Ann (admin)", "Ann", "Cara")), std::nullopt);

  // The lines were seen: the lockout and the four changes wrote audit lines.
  EXPECT_EQ(lines.starting("audit ").size(), 5u);
  for (const std::string& secret : secrets) {
    EXPECT_FALSE(lines.mentions(secret)) << secret;
    // A hash's salt and digest alone are secrets too.
    if (secret.starts_with("$argon2")) {
      EXPECT_FALSE(lines.mentions(secret.substr(secret.rfind('$') - 22)));
    }
  }
}

}  // namespace
}  // namespace lab::hub::accounts
