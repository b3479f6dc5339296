#pragma once

// The account list consoles see (admins only: the relay withholds `users`
// from teachers), and its broadcast after every change.

#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "hub/accounts/account_parts.hpp"
#include "protocol/console.hpp"

namespace lab::hub::accounts {

// Every account, admins first, then by name without case. Never fails: a
// failed query logs "could not read accounts: {}" at warn and gives an empty
// list. Blocking (one statement under "store lock").
std::vector<protocol::AccountView> users_view(store::Store& store);

// users_view on the pool.
boost::asio::awaitable<std::vector<protocol::AccountView>> users_view(BlockingPool& pool, store::Store& store);

// Builds users_view on the pool and puts a `users` event on the console
// broadcast. Never waits for a console.
boost::asio::awaitable<void> broadcast_users(BlockingPool& pool, store::Store& store, core::EventBroadcast& events);

// A new login: a token in the session table (sweeping expired ones), then,
// outside "sessions lock", touch_last_login. Gives the successful
// AuthResult {ok, user {name, role}, token}.
boost::asio::awaitable<protocol::AuthResult> create_session(AccountParts hub, std::string name, protocol::Role role);

// Sets the account's last login to now, then broadcast_users. A failed
// update logs "last login not saved: {}" at warn and broadcasts nothing.
boost::asio::awaitable<void> touch_last_login(AccountParts hub, std::string name);

}  // namespace lab::hub::accounts
