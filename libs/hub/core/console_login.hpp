#pragma once

// What the hub keeps of each open console: who is logged in at it. The
// console session owns the record; the `consoles` map, the console's relay
// and the usage sampler share it.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "base/named_lock.hpp"
#include "hub/core/lock_order.hpp"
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

// A console's login, behind its "user lock"; none while nobody is logged
// in. Every member takes the lock and gives it back before it returns.
class ConsoleLogin {
 public:
  // A copy of the login (the lock held for reading).
  std::optional<ConsoleUser> user() const { return *user_.read(); }
  bool logged_in() const { return user_.read()->has_value(); }
  // The login's token, none while nobody is logged in.
  std::optional<std::string> token() const {
    auto user = user_.read();
    if (!*user) return std::nullopt;
    return (*user)->token;
  }

  // Replaces the login.
  void log_in(ConsoleUser user) { *user_.write() = std::move(user); }

  // What end_login found.
  enum class Ending : std::uint8_t { ended, replaced, none };
  // Clears the login if it is still the one with `token` (ended); a console
  // that has logged in again meanwhile keeps its new login (replaced); none
  // when nobody is logged in. Of several callers with one token, one learns
  // that it ended.
  Ending end_login(const std::string& token) {
    auto user = user_.write();
    if (*user && (*user)->token == token) {
      user->reset();
      return Ending::ended;
    }
    return user->has_value() ? Ending::replaced : Ending::none;
  }

  // Clears the login; `forget(token)` runs first, under the lock, while
  // nobody else can see the login without its token being gone from the
  // login sessions. `forget` may take "sessions lock" and nothing else.
  template <class Forget>
  void log_out(Forget&& forget) {
    auto user = user_.write();
    if (*user) forget((*user)->token);
    user->reset();
  }

 private:
  RwNamedLock<std::optional<ConsoleUser>> user_{"user lock", HubLock::user};
};

}  // namespace lab::hub::core
