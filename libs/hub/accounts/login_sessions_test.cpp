/*
 * Drives LoginSessions with made-up times instead of a clock, so expiry can be tested to the
 * millisecond. The tests cover a token's lifetime, the sweep inside `create`, ending a user's
 * sessions, and the wording of the count.
 */
#include "hub/accounts/login_sessions.hpp"

#include <gtest/gtest.h>

namespace lab::hub::accounts {
namespace {

constexpr std::uint64_t kNow = 1'700'000'000'000;

TEST(LoginSessions, TokenIsValidUntilJustBeforeItsExpiry) {
  LoginSessions sessions;
  const std::string token = sessions.create("Ann", protocol::Role::admin, kNow);
  EXPECT_EQ(token.size(), 64u);
  EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos);
  // Also leaves a second entry in the map, which the size check at the end counts.
  EXPECT_NE(sessions.create("Ann", protocol::Role::admin, kNow), token);

  const LoginSession want{"Ann", protocol::Role::admin, kNow + kSessionLifetimeMs};
  EXPECT_EQ(sessions.find(token, kNow), want);
  EXPECT_EQ(sessions.find(token, kNow + kSessionLifetimeMs - 1), want);
  EXPECT_EQ(sessions.find(token, kNow + kSessionLifetimeMs), std::nullopt);
  EXPECT_EQ(sessions.find(std::string(64, '0'), kNow), std::nullopt);
  EXPECT_EQ(sessions.size(), 2u);  // the expired entry waits for the next sweep
}

TEST(LoginSessions, CreateSweepsExpiredEntries) {
  LoginSessions sessions;
  (void)sessions.create("Ann", protocol::Role::admin, kNow);
  (void)sessions.create("Bob", protocol::Role::teacher, kNow + 1);
  (void)sessions.create("Cy", protocol::Role::teacher, kNow + kSessionLifetimeMs);  // Ann's expires_at: swept
  // Bob and Cy remain: Bob logged in 1 ms after Ann, so he still has 1 ms left when Cy's login
  // sweeps.
  EXPECT_EQ(sessions.size(), 2u);
}

TEST(LoginSessions, EndUserSessionsFoldsAsciiCaseAndKeepsOneToken) {
  LoginSessions sessions;
  const std::string mine = sessions.create("Ann", protocol::Role::admin, kNow);
  const std::string other = sessions.create("ANN", protocol::Role::admin, kNow);
  const std::string bob = sessions.create("Bob", protocol::Role::teacher, kNow);
  (void)sessions.create("ann", protocol::Role::admin, kNow - kSessionLifetimeMs);  // expired: removed too

  // The two are `other` and the expired entry. That entry is created last because its expires_at
  // is exactly kNow: another `create` at kNow would sweep it and the count would be 1.
  EXPECT_EQ(sessions.end_user_sessions("ann", mine), 2u);
  EXPECT_TRUE(sessions.find(mine, kNow));
  EXPECT_FALSE(sessions.find(other, kNow));
  EXPECT_EQ(sessions.end_user_sessions("nobody", std::nullopt), 0u);
  // Only `mine` is left under this name, and without a token to keep it goes too.
  EXPECT_EQ(sessions.end_user_sessions("ANN", std::nullopt), 1u);
  EXPECT_TRUE(sessions.find(bob, kNow));
  EXPECT_TRUE(sessions.remove(bob));
  EXPECT_FALSE(sessions.remove(bob));
}

TEST(LoginSessions, SessionsEndedText) {
  EXPECT_EQ(sessions_ended_text(0), "0 sessions ended");
  EXPECT_EQ(sessions_ended_text(1), "1 session ended");
  EXPECT_EQ(sessions_ended_text(2), "2 sessions ended");
}

}  // namespace
}  // namespace lab::hub::accounts
