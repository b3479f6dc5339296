#include "hub/accounts/account_requests.hpp"

#include <utility>

#include <fmt/core.h>

#include "base/log.hpp"
#include "base/text.hpp"
#include "hub/accounts/credentials.hpp"
#include "hub/accounts/pin_checks.hpp"
#include "hub/accounts/users_view.hpp"
#include "hub/store/users.hpp"

namespace lab::hub::accounts {
namespace {

const log::Logger kLog{"lab_hub"};

constexpr std::string_view kNoAccount = "There is no account with that name.";
constexpr std::string_view kNotSaved = "Could not save the new PIN.";

boost::asio::awaitable<std::optional<store::StoredUser>> find_account(AccountParts hub, std::string name) {
  auto finding = blocking(hub.pool, [&hub, &name] { return store::find_user(hub.store, name); });
  auto found = co_await std::move(finding);
  // A store error counts as no account.
  if (!found) co_return std::nullopt;
  co_return std::move(*found);
}

boost::asio::awaitable<bool> save_pin_hash(AccountParts hub, std::string name, std::string hash) {
  auto saving = blocking(hub.pool, [&] { return store::update_pin_hash(hub.store, name, hash); });
  auto saved = co_await std::move(saving);
  co_return saved.has_value();
}

// The closing steps of every success: the audit row, then the account list.
boost::asio::awaitable<void> record_and_broadcast(AccountParts hub, std::string actor, std::string action,
                                                  std::string targets, std::optional<std::string> detail) {
  auto recording = audit::record_audit(hub.pool, hub.audit, std::move(actor), std::move(action), std::move(targets), 0,
                                       0, std::move(detail));
  co_await std::move(recording);
  auto broadcasting = broadcast_users(hub.pool, hub.store, hub.events);
  co_await std::move(broadcasting);
}

}  // namespace

boost::asio::awaitable<void> audit_lockout(BlockingPool& pool, audit::AuditTrail& trail, std::string name,
                                           IpAddress client, std::uint64_t minutes) {
  auto recording =
      audit::record_audit(pool, trail, "Login", "lockout", std::move(name), 0, 0, lockout_detail(client, minutes));
  co_await std::move(recording);
}

boost::asio::awaitable<Answer> handle_change_pin(AccountParts hub, Caller caller, protocol::msg::ChangePin request) {
  // A new PIN that breaks a rule is refused before the old one is checked
  // or counted.
  if (auto broken = check_credentials(caller.name, request.new_pin)) co_return std::string(*broken);
  auto finding = find_account(hub, caller.name);
  auto account = co_await std::move(finding);
  if (!account) co_return std::string(kNoAccount);

  const FailureOutcome attempt = hub.failures.record_failure(account->name, caller.client, hub.clock.wall_ms());
  if (attempt.kind == FailureKind::locked) {
    co_return fmt::format("Too many wrong PINs. Try again in {} min.", attempt.minutes);
  }
  auto checking = check_pin(hub.pin_checks, hub.pool, std::move(request.old_pin), account->pin_hash);
  if (!co_await std::move(checking)) {
    if (attempt.kind == FailureKind::locked_now) {
      auto auditing = audit_lockout(hub.pool, hub.audit, account->name, caller.client, attempt.minutes);
      co_await std::move(auditing);
    }
    co_return std::string("Your current PIN is not right.");
  }
  hub.failures.clear_failures(account->name, caller.client);

  auto hashing = hash_pin(hub.pool, std::move(request.new_pin));
  std::string hash = co_await std::move(hashing);
  auto saving = save_pin_hash(hub, account->name, std::move(hash));
  if (!co_await std::move(saving)) co_return std::string(kNotSaved);

  const std::size_t ended = hub.sessions.end_user_sessions(account->name, caller.token);
  auto closing = record_and_broadcast(hub, actor_text(caller.name, caller.role), "change_pin", account->name,
                                      sessions_ended_text(ended));
  co_await std::move(closing);
  co_return std::nullopt;
}

boost::asio::awaitable<Answer> handle_add_user(AccountParts hub, Caller caller, protocol::msg::AddUser request) {
  if (auto broken = check_credentials(request.name, request.pin)) co_return std::string(*broken);
  auto hashing = hash_pin(hub.pool, std::move(request.pin));
  const std::string hash = co_await std::move(hashing);
  const std::string name(text::trim_white_space(request.name));
  const std::uint64_t created = hub.clock.wall_ms();
  auto inserting = blocking(hub.pool, [&hub, &name, &request, &hash, created] {
    return store::insert_user(hub.store, name, request.role, hash, created);
  });
  auto inserted = co_await std::move(inserting);
  // In practice the only failure is the unique name.
  if (!inserted) co_return std::string("That name is already taken.");

  const std::string action = request.role == protocol::Role::admin ? "add_admin" : "add_teacher";
  auto closing = record_and_broadcast(hub, actor_text(caller.name, caller.role), action, name, std::nullopt);
  co_await std::move(closing);
  co_return std::nullopt;
}

boost::asio::awaitable<Answer> handle_reset_pin(AccountParts hub, Caller caller, protocol::msg::ResetPin request) {
  const std::string name(text::trim_white_space(request.name));
  if (same_account_name(name, caller.name)) co_return std::string("Change your own PIN with Change PIN.");
  if (auto broken = check_credentials(name, request.pin)) co_return std::string(*broken);
  auto finding = find_account(hub, name);
  auto account = co_await std::move(finding);
  if (!account) co_return std::string(kNoAccount);

  auto hashing = hash_pin(hub.pool, std::move(request.pin));
  std::string hash = co_await std::move(hashing);
  auto saving = save_pin_hash(hub, account->name, std::move(hash));
  if (!co_await std::move(saving)) co_return std::string(kNotSaved);

  hub.failures.clear_failures_for_name(account->name);
  const std::size_t ended = hub.sessions.end_user_sessions(account->name, std::nullopt);
  auto closing = record_and_broadcast(hub, actor_text(caller.name, caller.role), "reset_pin", account->name,
                                      sessions_ended_text(ended));
  co_await std::move(closing);
  co_return std::nullopt;
}

boost::asio::awaitable<Answer> handle_remove_user(AccountParts hub, std::string actor, std::string own_name,
                                                  std::string name) {
  const std::string trimmed(text::trim_white_space(name));
  if (same_account_name(trimmed, own_name)) co_return std::string("You cannot remove your own account.");
  auto removing = blocking(hub.pool, [&hub, &trimmed] { return store::remove_user(hub.store, trimmed); });
  auto removed = co_await std::move(removing);
  if (!removed) {
    kLog.warn("could not remove an account: {}", removed.error().describe());
    co_return std::string("Could not remove the account.");
  }
  switch (removed->outcome) {
    case store::RemoveUser::no_account: co_return std::string(kNoAccount);
    case store::RemoveUser::last_admin: co_return std::string("The lab needs at least one admin.");
    case store::RemoveUser::removed: break;
  }
  const std::size_t ended = hub.sessions.end_user_sessions(removed->name, std::nullopt);
  auto closing = record_and_broadcast(hub, std::move(actor), "remove_user", removed->name, sessions_ended_text(ended));
  co_await std::move(closing);
  co_return std::nullopt;
}

}  // namespace lab::hub::accounts
