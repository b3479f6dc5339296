#pragma once

// What the hub keeps of each open console: who is logged in at it. The
// console session owns the record; the `consoles` map, the console's relay
// and the usage sampler share it.

#include <optional>
#include <string>

#include "base/named_lock.hpp"
#include "protocol/console.hpp"

namespace lab::hub::core {

// A console's logged-in user: the login's token (64 lower-case hex
// digits), the account name and its role.
struct ConsoleUser {
  std::string token;
  std::string name;
  protocol::Role role = protocol::Role::teacher;
  bool operator==(const ConsoleUser&) const = default;
};

// A console's login, behind its "user lock"; none while nobody is logged in.
struct ConsoleLogin {
  RwNamedLock<std::optional<ConsoleUser>> user{"user lock"};
};

}  // namespace lab::hub::core
