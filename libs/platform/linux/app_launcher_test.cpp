#include "platform/app_launcher.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "base/temp_folder.hpp"
#include "platform/linux/user_environment.hpp"

namespace lab::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::uint32_t kNobody = 65534;

TEST(UserEnvironment, IsMadeForTheUserAlone) {
  const linux_launch::Account account{.name = "alice", .home = "/home/alice", .shell = "/bin/bash"};
  struct Case {
    const char* name;
    linux_launch::SessionSurroundings session;
    std::vector<std::string> want;
  };
  const std::vector<std::string> always{"HOME=/home/alice", "USER=alice", "LOGNAME=alice", "SHELL=/bin/bash",
                                        "PATH=/usr/local/bin:/usr/bin:/bin"};
  auto with = [&](std::vector<std::string> more) {
    auto all = always;
    all.insert(all.end(), more.begin(), more.end());
    all.emplace_back("PUPILBAY_FROM_AGENT=1");
    return all;
  };
  const Case cases[] = {
      {"a graphical session",
       {.display = ":0", .xauthority = "/run/user/1000/gdm/Xauthority", .runtime_dir = "/run/user/1000"},
       with({"XDG_RUNTIME_DIR=/run/user/1000", "DISPLAY=:0", "XAUTHORITY=/run/user/1000/gdm/Xauthority"})},
      {"nothing known of the session", {}, with({})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(linux_launch::user_environment(account, c.session), c.want);
  }
}

TEST(UserEnvironment, XauthorityFromALeadersEnvironment) {
  using namespace std::string_literals;
  struct Case {
    const char* name;
    std::string bytes;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"among others", "LANG=C\0XAUTHORITY=/home/a/.Xauthority\0HOME=/home/a\0"s, "/home/a/.Xauthority"},
      {"last, without a final NUL", "LANG=C\0XAUTHORITY=/x"s, "/x"},
      {"absent", "LANG=C\0NOT_XAUTHORITY=/y\0"s, std::nullopt},
      {"empty", "XAUTHORITY=\0"s, std::nullopt},
      {"no environment", ""s, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(linux_launch::xauthority_in(c.bytes), c.want);
  }
}

std::map<std::string, std::string> read_record(const fs::path& file, std::vector<std::string>& environment) {
  std::map<std::string, std::string> fields;
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    const auto space = line.find(' ');
    const auto key = line.substr(0, space);
    const auto value = space == std::string::npos ? "" : line.substr(space + 1);
    if (key == "env") {
      environment.push_back(value);
    } else {
      fields[key] = value;
    }
  }
  return fields;
}

// The launcher as the agent uses it: a program in a folder of its own
// (0755 under the system's temporary folder, so the account can reach it)
// started as uid 65534.
TEST(AppLauncher, StartsTheProgramAsTheSessionsUserInItsFolderWithTheUsersEnvironment) {
  if (::geteuid() != 0) GTEST_SKIP() << "starting a program as another account needs root: run this test as root";
  const passwd* nobody = ::getpwuid(kNobody);
  ASSERT_NE(nobody, nullptr) << "this machine has no account with uid 65534";
  const std::string name = nobody->pw_name;
  const std::string home = nobody->pw_dir;
  const std::string shell = nobody->pw_shell;

  TempFolder folder("lab-launch");
  fs::permissions(folder.path(), fs::perms(0755));
  const auto program = folder / "pupilbay";
  fs::copy_file(LAB_START_PROBE_PROGRAM, program);
  fs::permissions(program, fs::perms(0755));
  const auto record = folder / "record";
  { std::ofstream(record) << ""; }
  ASSERT_EQ(::chown(record.c_str(), kNobody, static_cast<gid_t>(-1)), 0);
  ::setenv("LAB_LAUNCHER_TEST_MARKER", "the agent's own", 1);
  // A descriptor of the agent's without close-on-exec, as Asio's sockets are.
  const int opened = ::open("/dev/null", O_RDONLY);
  const int agents = ::fcntl(opened, F_DUPFD, 20);
  ::close(opened);
  ASSERT_GE(agents, 20);

  auto launcher = make_app_launcher();
  auto started = launcher->start_in_session(
      program, DesktopSession{.id = "no-such-session", .user = name, .kind = "x11", .session_id = kNobody});
  ::unsetenv("LAB_LAUNCHER_TEST_MARKER");
  ::close(agents);
  ASSERT_TRUE(started.has_value()) << started.error().describe();
  auto& app = **started;
  const auto pid = static_cast<pid_t>(app.process_id());

  std::optional<AppEnd> end;
  for (int k = 0; k < 1000 && !end; ++k) {
    end = app.collect();
    if (!end) std::this_thread::sleep_for(10ms);
  }
  ASSERT_TRUE(end.has_value()) << "the program did not end";
  EXPECT_EQ(end->exit_code, 0);
  // Collected: nothing of it is left, not even a zombie.
  EXPECT_EQ(::kill(pid, 0), -1);
  EXPECT_EQ(errno, ESRCH);
  EXPECT_EQ(app.collect(), std::nullopt);

  std::vector<std::string> environment;
  auto fields = read_record(record, environment);
  EXPECT_EQ(fields["uid"], std::to_string(kNobody));
  EXPECT_EQ(fields["cwd"], folder.path().string());
  EXPECT_EQ(fields["fds"], "0 1 2");
  std::map<std::string, std::string> variables;
  for (const auto& entry : environment) {
    const auto equals = entry.find('=');
    variables[entry.substr(0, equals)] = entry.substr(equals + 1);
  }
  EXPECT_EQ(variables["HOME"], home);
  EXPECT_EQ(variables["USER"], name);
  EXPECT_EQ(variables["LOGNAME"], name);
  EXPECT_EQ(variables["SHELL"], shell);
  EXPECT_EQ(variables["PATH"], "/usr/local/bin:/usr/bin:/bin");
  EXPECT_EQ(variables["PUPILBAY_FROM_AGENT"], "1");
  // Nothing of the test process's: only the user's variables.
  const std::set<std::string> users{
      "HOME", "USER", "LOGNAME", "SHELL", "PATH", "XDG_RUNTIME_DIR", "DISPLAY", "XAUTHORITY", "PUPILBAY_FROM_AGENT"};
  for (const auto& [variable, value] : variables) EXPECT_TRUE(users.contains(variable)) << variable;
  EXPECT_FALSE(variables.contains("LAB_LAUNCHER_TEST_MARKER"));
}

TEST(AppLauncher, EndsAndCollectsAStartStillRunning) {
  if (::geteuid() != 0) GTEST_SKIP() << "starting a program as another account needs root: run this test as root";
  TempFolder folder("lab-launch");
  fs::permissions(folder.path(), fs::perms(0755));
  const auto program = folder / "pupilbay";
  { std::ofstream(program) << "#!/bin/sh\nexec sleep 600\n"; }
  fs::permissions(program, fs::perms(0755));
  auto started =
      make_app_launcher()->start_in_session(program, DesktopSession{.user = "nobody", .session_id = kNobody});
  ASSERT_TRUE(started.has_value()) << started.error().describe();
  auto& app = **started;
  EXPECT_EQ(app.collect(), std::nullopt);
  EXPECT_EQ(app.end_and_collect(), AppEnd{});
  EXPECT_EQ(::kill(static_cast<pid_t>(app.process_id()), 0), -1);
}

TEST(AppLauncher, FailuresAreTheirTexts) {
  if (::geteuid() != 0) GTEST_SKIP() << "starting a program as another account needs root: run this test as root";
  TempFolder folder("lab-launch");
  fs::permissions(folder.path(), fs::perms(0755));
  const auto missing = folder / "pupilbay";
  const auto unreadable = folder / "locked" / "pupilbay";
  fs::create_directories(unreadable.parent_path());
  fs::copy_file(LAB_START_PROBE_PROGRAM, unreadable);
  fs::permissions(unreadable.parent_path(), fs::perms(0700));
  struct Case {
    const char* name;
    fs::path program;
    std::uint32_t uid;
    std::string want;
  };
  const Case cases[] = {
      {"no account", missing, 4'000'000'000u, "no user token for session 4000000000: no account has that uid"},
      {"no program", missing, kNobody, "could not start " + missing.string() + ": No such file or directory"},
      {"a program the user cannot reach", unreadable, kNobody,
       "could not start " + unreadable.string() + ": Permission denied"},
  };
  auto launcher = make_app_launcher();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto started = launcher->start_in_session(c.program, DesktopSession{.user = "x", .session_id = c.uid});
    ASSERT_FALSE(started.has_value());
    EXPECT_EQ(started.error().describe(), c.want);
  }
}

}  // namespace
}  // namespace lab::platform
