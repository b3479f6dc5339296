#pragma once

// The rules for account names and PINs, and the actor text. Pure
// functions: no lock, no store, callable from any task.

#include <optional>
#include <string>
#include <string_view>

#include "protocol/console.hpp"

namespace lab::hub::accounts {

// The first rule that `name` and `pin` break, as the text a console shows,
// or none when both pass. In this order:
//   1. the name, trimmed of Unicode white space, holds 1 to 40 characters;
//   2. the PIN (not trimmed) holds at least 6 characters;
//   3. ... and at most 64 (characters, not bytes);
//   4. it is not all one character, nor "123456", "654321" or "000000".
std::optional<std::string_view> check_credentials(std::string_view name, std::string_view pin);

// Account names as the hub's own checks compare them: equal when they are
// equal with ASCII letters folded (SQLite's NOCASE).
bool same_account_name(std::string_view a, std::string_view b) noexcept;

// "Ann (admin)": the actor text of audit rows written for a logged-in user.
std::string actor_text(std::string_view name, protocol::Role role);

}  // namespace lab::hub::accounts
