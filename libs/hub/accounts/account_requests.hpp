#pragma once

// The four account requests of a logged-in console, as the steps the
// dispatcher awaits. Each returns none on success, or the text the console
// shows (the dispatcher answers `done` with it). A refusal changes nothing.
// The dispatcher has already refused add_user, reset_pin and remove_user to
// teachers; change_pin is open to every logged-in user.
//
// Every success ends sessions as its request says, writes its audit row
// (actor: the caller's name and role, "Ann (admin)") and broadcasts the
// account list, in that order, after every lock is released.

#include <cstdint>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "base/ip_address.hpp"
#include "hub/accounts/account_parts.hpp"
#include "protocol/console.hpp"

namespace lab::hub::accounts {

// The console's login, as the dispatcher knows it.
struct Caller {
  std::string name;  // as stored in `users`
  protocol::Role role = protocol::Role::teacher;
  std::string token;  // this console's login token
  IpAddress client;   // the console's peer address
};

using Answer = std::optional<std::string>;

// check_credentials on the caller's name and the new PIN; find the account;
// count the attempt against the lockout; check the old PIN through the PIN
// check limit; save the new hash; end the caller's other sessions (the
// caller's token is kept); audit "change_pin" with the sessions text.
boost::asio::awaitable<Answer> handle_change_pin(AccountParts hub, Caller caller, protocol::msg::ChangePin request);

// check_credentials; hash; insert with the trimmed name (any store error:
// "That name is already taken."); audit "add_admin" or "add_teacher".
boost::asio::awaitable<Answer> handle_add_user(AccountParts hub, Caller caller, protocol::msg::AddUser request);

// Another account's new PIN: refuses the caller's own name (ASCII case
// folded); forgets the name's wrong-PIN records at every address and ends
// all its sessions; audit "reset_pin".
boost::asio::awaitable<Answer> handle_reset_pin(AccountParts hub, Caller caller, protocol::msg::ResetPin request);

// Refuses the caller's own name; removes the account in one transaction that
// keeps the lab's last admin; ends all its sessions; audit "remove_user".
// `actor` is the dispatcher's actor text, `own_name` the caller's name.
boost::asio::awaitable<Answer> handle_remove_user(AccountParts hub, std::string actor, std::string own_name,
                                                  std::string name);

// The lockout row: actor "Login", action "lockout", targets the account
// name, detail lockout_detail(client, minutes). Written by login and
// change_pin when an attempt locked the key and its PIN was wrong.
boost::asio::awaitable<void> audit_lockout(BlockingPool& pool, audit::AuditTrail& trail, std::string name,
                                           IpAddress client, std::uint64_t minutes);

}  // namespace lab::hub::accounts
