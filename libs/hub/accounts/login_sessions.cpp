/*
 * Keeps logins in a map from random token to session, with every access under one lock. `create`
 * is the only place that sweeps by time, so `find` has to test the expiry itself for entries that
 * outlive it between logins.
 */
#include "hub/accounts/login_sessions.hpp"

#include <openssl/rand.h>

#include <array>
#include <utility>

#include <fmt/core.h>

#include "base/error.hpp"
#include "base/text.hpp"
#include "hub/accounts/credentials.hpp"

namespace lab::hub::accounts {

std::string LoginSessions::create(std::string name, protocol::Role role, std::uint64_t now) {
  std::array<std::uint8_t, 32> bytes{};
  LAB_VERIFY(RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) == 1);
  std::string token = text::hex_encode(bytes);
  auto sessions = sessions_.lock();
  // `<=` mirrors the `>=` in `find`: an entry is dead at the very millisecond of its expires_at.
  std::erase_if(*sessions, [now](const auto& entry) { return entry.second.expires_at <= now; });
  sessions->insert_or_assign(token, LoginSession{std::move(name), role, now + kSessionLifetimeMs});
  return token;
}

std::optional<LoginSession> LoginSessions::find(std::string_view token, std::uint64_t now) const {
  auto sessions = sessions_.lock();
  auto it = sessions->find(std::string(token));
  if (it == sessions->end() || now >= it->second.expires_at) return std::nullopt;
  // A copy made under the lock, so it stays usable after another thread erases the entry.
  return it->second;
}

std::size_t LoginSessions::end_user_sessions(std::string_view name, std::optional<std::string_view> keep) {
  auto sessions = sessions_.lock();
  return std::erase_if(*sessions, [&](const auto& entry) {
    // Tested before the name, since the kept token normally belongs to the same user.
    if (keep && entry.first == *keep) return false;
    return same_account_name(entry.second.name, name);
  });
}

bool LoginSessions::remove(std::string_view token) {
  return sessions_.lock()->erase(std::string(token)) > 0;
}

std::size_t LoginSessions::size() const {
  return sessions_.lock()->size();
}

std::string sessions_ended_text(std::size_t count) {
  if (count == 1) return "1 session ended";
  return fmt::format("{} sessions ended", count);
}

}  // namespace lab::hub::accounts
