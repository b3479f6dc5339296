#pragma once

// The account database's answer to "is this account one of the PC's
// administrators?": a member of the group sudo or wheel, by its own group
// or by the group lists. Shared by the console user's question and the
// trust in the agent's folders.

#include <sys/types.h>

#include <optional>

#include "base/error.hpp"

namespace lab::platform::linux_accounts {

// Whether the account of `uid` is in the group sudo or wheel; none when no
// account has that uid; an error (the system's text) when the database
// cannot answer. Uid 0 is not special here. Blocking.
[[nodiscard]] Result<std::optional<bool>> in_administrator_group(uid_t uid);

}  // namespace lab::platform::linux_accounts
