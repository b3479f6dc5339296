#pragma once

// Login sessions: the tokens of logged-in consoles, in memory only (a hub
// restart ends every login).
//
// LoginSessions owns "sessions lock". Each public function takes it and
// releases it before returning; none of them waits, touches the store or
// writes an audit row under it. Callable from any task or thread.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "base/named_lock.hpp"
#include "hub/core/lock_order.hpp"
#include "protocol/console.hpp"

namespace lab::hub::accounts {

// A token is valid for 12 hours after login, however it is used.
inline constexpr std::uint64_t kSessionLifetimeMs = 43'200'000;

struct LoginSession {
  std::string name;  // as stored in `users`
  protocol::Role role = protocol::Role::teacher;
  std::uint64_t expires_at = 0;  // ms since the Unix epoch; never extended
  bool operator==(const LoginSession&) const = default;
};

class LoginSessions {
 public:
  // A new token (64 lower-case hex digits of 32 random bytes) for `name`,
  // expiring at now + 12 h. Entries whose expires_at is not after `now` are
  // swept first. The caller then runs touch_last_login, outside the lock
  // (create_session in session_login.hpp does both).
  std::string create(std::string name, protocol::Role role, std::uint64_t now);

  // The session of `token` (exact bytes) while now < expires_at; none when
  // unknown or expired. An expired entry stays for the next sweep.
  std::optional<LoginSession> find(std::string_view token, std::uint64_t now) const;

  // Removes every session of `name` (ASCII letters folded), expired or not,
  // except the one whose token is `keep`; returns how many went.
  std::size_t end_user_sessions(std::string_view name, std::optional<std::string_view> keep);

  // Removes one token (a console's logout); true when it was there.
  bool remove(std::string_view token);

  // Entries held, expired ones included.
  std::size_t size() const;

 private:
  mutable NamedLock<std::unordered_map<std::string, LoginSession>> sessions_{"sessions lock", core::HubLock::sessions};
};

// "1 session ended" for 1, else "{n} sessions ended".
std::string sessions_ended_text(std::size_t count);

}  // namespace lab::hub::accounts
