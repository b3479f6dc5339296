// The login gate: the five messages the console session handles itself,
// whether or not a user is logged in, and the login sequence that follows a
// successful setup, login or resume.
#include <fmt/core.h>

#include "base/async/blocking.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "hub/accounts/account_parts.hpp"
#include "hub/accounts/account_requests.hpp"
#include "hub/accounts/credentials.hpp"
#include "hub/accounts/pin_checks.hpp"
#include "hub/accounts/pin_hash.hpp"
#include "hub/accounts/users_view.hpp"
#include "hub/audit/audit_trail.hpp"
#include "hub/console/departure.hpp"
#include "hub/console/dispatcher.hpp"
#include "hub/console/session_parts.hpp"
#include "hub/lab_admin/lab_name.hpp"
#include "hub/store/first_admin.hpp"
#include "hub/store/users.hpp"
#include "protocol/validation.hpp"

namespace lab::hub::console::detail {
namespace {

namespace asio = boost::asio;
namespace pr = protocol;

const log::Logger kLog{"lab_hub"};

constexpr const char* kNotRight = "Name or PIN is not right.";
constexpr const char* kSetUpAlready = "This lab is already set up. Log in instead.";
constexpr const char* kSessionEnded = "Your session ended. Log in again.";

// A login's limits before anything is looked up.
constexpr std::size_t kPinBytesMax = 256;
constexpr std::size_t kNameCharsMax = 40;

asio::awaitable<void> reply(std::shared_ptr<SessionParts> session, pr::ConsoleEvent event) {
  auto replying = reply_to_console(session->inbox, std::move(event));
  co_await std::move(replying);
}

// The answer to setup, login and resume. A refusal leaves the console's
// login as it was. A success replaces it (the old token stays valid in the
// login sessions); the relay then writes the auth answer and the login
// sequence.
asio::awaitable<void> auth_reply(std::shared_ptr<SessionParts> session, std::string request_id, pr::AuthResult result) {
  if (!result.ok || !result.user || !result.token) {
    auto refusing = reply(session, pr::ev::Auth{.request_id = std::move(request_id), .result = std::move(result)});
    co_await std::move(refusing);
    co_return;
  }
  session->login->log_in(
      core::ConsoleUser{.token = *result.token, .name = result.user->name, .role = result.user->role});
  auto replying = session->inbox->put_reply(LoggedIn{.request_id = std::move(request_id), .result = std::move(result)});
  (void)co_await std::move(replying);
}

}  // namespace

asio::awaitable<void> handle_hello(std::shared_ptr<SessionParts> session, pr::msg::Hello hello) {
  if (auto refusal = pr::hello_refusal(hello)) {
    auto replying = reply(session, std::move(*refusal));
    co_await std::move(replying);
  }
}

asio::awaitable<void> handle_setup(std::shared_ptr<SessionParts> session, pr::msg::Setup setup) {
  const GateParts& gate = *session->gate;
  auto refuse = [&](std::string text) { return auth_reply(session, setup.request_id, auth_failure(std::move(text))); };
  if (!is_loopback(session->context.peer.ip)) {
    auto refusing = refuse("Set up PLOVEN Lab on the teacher's computer itself first.");
    co_await std::move(refusing);
    co_return;
  }
  auto counting = blocking(*session->pool, [&gate] { return store::count_users(gate.accounts.store); });
  auto count = co_await std::move(counting);
  // A count that cannot be read counts as a lab that is set up.
  if (!count || *count != 0) {
    auto refusing = refuse(kSetUpAlready);
    co_await std::move(refusing);
    co_return;
  }
  if (auto broken = accounts::check_credentials(setup.name, setup.pin)) {
    auto refusing = refuse(std::string(*broken));
    co_await std::move(refusing);
    co_return;
  }
  std::optional<std::string> new_lab_name;
  if (!text::trim_white_space(setup.lab_name).empty()) {
    auto checked = pr::check_name_length(setup.lab_name);
    if (!checked) {
      auto refusing = refuse(checked.error().detail());
      co_await std::move(refusing);
      co_return;
    }
    new_lab_name = std::move(*checked);
  }
  const std::string name(text::trim_white_space(setup.name));
  auto hashing = accounts::hash_pin(*session->pool, setup.pin);
  const std::string hash = co_await std::move(hashing);
  const std::uint64_t created = gate.accounts.clock.wall_ms();
  auto inserting = blocking(*session->pool, [&gate, &name, &hash, created] {
    return store::insert_first_admin(gate.accounts.store, name, hash, created);
  });
  auto inserted = co_await std::move(inserting);
  if (!inserted) {
    kLog.warn("could not create the first admin: {}", inserted.error().describe());
    auto refusing = refuse("Could not save the account.");
    co_await std::move(refusing);
    co_return;
  }
  if (!*inserted) {
    // Another console's setup made the first admin between the count and
    // this insert: this one changes nothing at all.
    auto refusing = refuse(kSetUpAlready);
    co_await std::move(refusing);
    co_return;
  }
  if (new_lab_name) {
    auto naming = lab_admin::set_lab_name(gate.lab, *new_lab_name);
    auto failure = co_await std::move(naming);
    if (failure) kLog.warn("lab name not saved at setup: {}", *failure);
  }
  auto recording = audit::record_audit(*session->pool, gate.accounts.audit, accounts::actor_text(name, pr::Role::admin),
                                       "setup", gate.lab.lab.name(), 0, 0, std::nullopt);
  co_await std::move(recording);
  auto creating = accounts::create_session(gate.accounts, name, pr::Role::admin);
  auto result = co_await std::move(creating);
  auto answering = auth_reply(session, setup.request_id, std::move(result));
  co_await std::move(answering);
}

asio::awaitable<void> handle_login(std::shared_ptr<SessionParts> session, pr::msg::Login login) {
  const accounts::AccountParts& parts = session->gate->accounts;
  const IpAddress client = session->context.peer.ip;
  const std::string name(text::trim_white_space(login.name));
  if (login.pin.size() > kPinBytesMax || text::char_count(name) > kNameCharsMax) {
    auto refusing = auth_reply(session, login.request_id, auth_failure(kNotRight));
    co_await std::move(refusing);
    co_return;
  }
  auto finding = blocking(*session->pool, [&parts, &name] { return store::find_user(parts.store, name); });
  auto found = co_await std::move(finding);
  // A store error counts as no account.
  std::optional<store::StoredUser> account = found ? std::move(*found) : std::nullopt;
  std::optional<accounts::FailureOutcome> counted;
  if (account) {
    counted = parts.failures.record_failure(account->name, client, parts.clock.wall_ms());
    if (counted->kind == accounts::FailureKind::locked) {
      auto refusing =
          auth_reply(session, login.request_id,
                     auth_failure(fmt::format("Too many wrong PINs. Try again in {} min.", counted->minutes)));
      co_await std::move(refusing);
      co_return;
    }
  }
  // An unknown name costs one check as a wrong PIN does.
  const std::string hash = account ? account->pin_hash : accounts::dummy_pin_hash();
  auto checking = accounts::check_pin(parts.pin_checks, *session->pool, login.pin, hash);
  const bool right = co_await std::move(checking);
  if (account && right) {
    parts.failures.clear_failures(account->name, client);
    auto creating = accounts::create_session(parts, account->name, account->role);
    auto result = co_await std::move(creating);
    auto answering = auth_reply(session, login.request_id, std::move(result));
    co_await std::move(answering);
    co_return;
  }
  if (account && counted->kind == accounts::FailureKind::locked_now) {
    auto recording = accounts::audit_lockout(*session->pool, parts.audit, account->name, client, counted->minutes);
    co_await std::move(recording);
  }
  auto refusing = auth_reply(session, login.request_id, auth_failure(kNotRight));
  co_await std::move(refusing);
}

asio::awaitable<void> handle_resume(std::shared_ptr<SessionParts> session, pr::msg::Resume resume) {
  const accounts::AccountParts& parts = session->gate->accounts;
  auto found = parts.sessions.find(resume.token, parts.clock.wall_ms());
  if (!found) {
    auto refusing = auth_reply(session, resume.request_id, auth_failure(kSessionEnded));
    co_await std::move(refusing);
    co_return;
  }
  auto touching = accounts::touch_last_login(parts, found->name);
  co_await std::move(touching);
  pr::AuthResult result{
      .ok = true, .user = pr::UserView{.name = found->name, .role = found->role}, .token = std::move(resume.token)};
  auto answering = auth_reply(session, resume.request_id, std::move(result));
  co_await std::move(answering);
}

asio::awaitable<void> handle_logout(std::shared_ptr<SessionParts> session) {
  // "user lock" before "sessions lock": here and nowhere else.
  session->login->log_out([&](const std::string& token) { session->gate->accounts.sessions.remove(token); });
  auto leaving = teacher_gone(session->hub->departure, session->pool, session->context.console);
  co_await std::move(leaving);
}

}  // namespace lab::hub::console::detail
