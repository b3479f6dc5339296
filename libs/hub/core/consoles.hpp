#pragma once

// The open console sessions and who is logged in at each.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/named_lock.hpp"
#include "hub/core/console_login.hpp"
#include "hub/core/lock_order.hpp"

namespace lab::hub::core {

// Console id -> that console's login, behind the "consoles lock" (taken
// before a console's "user lock" where both are held). Every member takes
// the lock and gives it back before it returns.
class Consoles {
 public:
  void add(std::uint64_t console, std::shared_ptr<ConsoleLogin> login) {
    consoles_.lock()->insert_or_assign(console, std::move(login));
  }
  void remove(std::uint64_t console) { consoles_.lock()->erase(console); }
  std::size_t size() const { return consoles_.lock()->size(); }
  // The ids of the open consoles, in ascending order.
  std::vector<std::uint64_t> ids() const {
    std::vector<std::uint64_t> ids;
    for (const auto& entry : *consoles_.lock()) ids.push_back(entry.first);
    return ids;
  }
  // True as soon as `accepted(token)` is true for the token of a logged-in
  // console; the consoles are gone through under the "consoles lock", each
  // console's "user lock" held for reading only while its token is copied,
  // and `accepted` runs after that lock is released.
  template <class Accepted>
  bool any_login(Accepted&& accepted) const {
    auto consoles = consoles_.lock();
    for (const auto& entry : *consoles) {
      const std::optional<std::string> token = entry.second->token();
      if (token && accepted(*token)) return true;
    }
    return false;
  }

 private:
  mutable NamedLock<std::map<std::uint64_t, std::shared_ptr<ConsoleLogin>>> consoles_{"consoles lock",
                                                                                      HubLock::consoles};
};

}  // namespace lab::hub::core
