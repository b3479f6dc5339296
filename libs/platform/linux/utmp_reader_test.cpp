#include "platform/linux/utmp_reader.hpp"

#include <gtest/gtest.h>
#include <utmp.h>

#include <cstring>
#include <string>

namespace lab::platform::linux_utmp {
namespace {

std::string record(short type, const char* user, const char* line, const char* host, int pid = 100) {
  struct utmp entry {};
  entry.ut_type = type;
  entry.ut_pid = pid;
  std::strncpy(entry.ut_user, user, sizeof entry.ut_user);
  std::strncpy(entry.ut_line, line, sizeof entry.ut_line);
  std::strncpy(entry.ut_host, host, sizeof entry.ut_host);
  return std::string(reinterpret_cast<const char*>(&entry), sizeof entry);
}

std::optional<std::uint32_t> uid_of(const std::string& user) {
  if (user == "alice") return 1000;
  if (user == "bob") return 1001;
  return std::nullopt;
}

TEST(UtmpReader, FindsTheLastGraphicalLoginOfAKnownUser) {
  struct Case {
    const char* name;
    std::string bytes;
    std::optional<std::string> user;
  };
  const Case cases[] = {
      {"empty file", "", std::nullopt},
      {"text logins only", record(USER_PROCESS, "alice", "tty2", "") + record(USER_PROCESS, "bob", "pts/0", "10.0.0.4"),
       std::nullopt},
      {"display in the line", record(USER_PROCESS, "alice", ":0", ""), "alice"},
      {"display in the host", record(USER_PROCESS, "bob", "tty7", ":0"), "bob"},
      {"a remote host is no display", record(USER_PROCESS, "bob", "pts/1", "host:0"), std::nullopt},
      {"a dead process is no login", record(DEAD_PROCESS, "alice", ":0", ""), std::nullopt},
      {"the later one wins", record(USER_PROCESS, "alice", ":0", "") + record(USER_PROCESS, "bob", ":1", ""), "bob"},
      {"a user without an account", record(USER_PROCESS, "ghost", ":0", ""), std::nullopt},
      {"a cut last record",
       record(USER_PROCESS, "alice", ":0", "") + record(USER_PROCESS, "bob", ":1", "").substr(0, 40), "alice"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto session = utmp_console_session(c.bytes, uid_of);
    ASSERT_EQ(session.has_value(), c.user.has_value());
    if (!session) continue;
    EXPECT_EQ(session->user, *c.user);
    EXPECT_EQ(session->session_id, *uid_of(*c.user));
    EXPECT_EQ(session->kind, "x11");
  }
}

TEST(UtmpReader, ReadsFullLengthFieldsWithoutANul) {
  std::string user(sizeof(utmp{}.ut_user), 'u');
  auto logins = read_logins(record(USER_PROCESS, user.c_str(), ":0", "", 4242));
  ASSERT_EQ(logins.size(), 1u);
  EXPECT_EQ(logins[0].user, user);
  EXPECT_EQ(logins[0].line, ":0");
  EXPECT_EQ(logins[0].pid, 4242);
}

}  // namespace
}  // namespace lab::platform::linux_utmp
