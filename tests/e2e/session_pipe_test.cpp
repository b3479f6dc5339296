// The real seatwarden serves student apps on its session socket: a scripted
// app connects to it as the student app does. The PC here holds lab
// credentials made up for the test, which the normal run loads and then
// serves the socket; nothing in these runs reaches a hub.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "agent/testing/scripted_app.hpp"
#include "base/files.hpp"
#include "base/temp_folder.hpp"
#include "hub/testing/child_process.hpp"
#include "hub/testing/seatwarden_process.hpp"

namespace lab {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using agent::testing::AppThread;
using agent::testing::ScriptedApp;
using hub::testing::ChildProcess;
using hub::testing::Seatwarden;
using hub::testing::SeatwardenOptions;

// A PC that counts as paired: the three credential files exist.
void give_credentials(const fs::path& root) {
  const auto state = root / "var/lib/ploven-lab/state";
  fs::create_directories(state);
  for (const char* name : {"lab-ca.crt", "agent.crt", "agent.key"}) {
    std::ofstream(state / name) << "-----BEGIN CERTIFICATE-----\n-----END CERTIFICATE-----\n";
  }
}

std::unique_ptr<ScriptedApp> connect_when_served(AppThread& runtime, const fs::path& socket) {
  auto app = ScriptedApp::connect_when_served(runtime.executor(), socket.string());
  return app ? std::move(*app) : nullptr;
}

TEST(SessionPipe, SeatwardenServesTheSocketAndAnAppIsShownTheStatus) {
  TempFolder root;
  give_credentials(root.path());
  Seatwarden agent(SEATWARDEN_PATH, {.arguments = {"--hub", "127.0.0.1:1"}, .root = root.path()});
  const auto socket = root / "run/ploven-lab/session.sock";
  ASSERT_TRUE(agent.wait_for_log("waiting for the student app")) << agent.err();

  struct stat info {};
  ASSERT_EQ(::stat(socket.c_str(), &info), 0);
  EXPECT_TRUE(S_ISSOCK(info.st_mode));
  EXPECT_EQ(info.st_mode & 07777, 0666u);
  struct stat folder {};
  ASSERT_EQ(::stat(socket.parent_path().c_str(), &folder), 0);
  EXPECT_EQ(folder.st_uid, ::geteuid());
  EXPECT_EQ(folder.st_mode & (S_IWGRP | S_IWOTH), 0u);

  AppThread runtime;
  auto app = connect_when_served(runtime, socket);
  ASSERT_TRUE(app);
  EXPECT_EQ(app->client().server.process_id, static_cast<std::uint32_t>(agent.pid()));
  EXPECT_EQ(app->client().path_owner, ::geteuid());
  ASSERT_TRUE(app->say_hello());
  ASSERT_TRUE(app->wait_for_frames(2)) << agent.err();
  const auto frames = app->received();
  EXPECT_EQ(std::get<protocol::to_session::Status>(*frames[0].message).status, protocol::SessionStatus{});
  EXPECT_EQ(std::get<protocol::to_session::Capture>(*frames[1].message).settings, std::nullopt);
  EXPECT_TRUE(agent.wait_for_log("student app connected uid=" + std::to_string(::geteuid())));
  app.reset();
  EXPECT_TRUE(agent.wait_for_log("student app left: "));
}

TEST(SessionPipe, ASecondAgentCannotTakeTheSocketAndAKilledAgentsSocketIsReplaced) {
  TempFolder first_root;
  TempFolder second_root;
  give_credentials(first_root.path());
  give_credentials(second_root.path());
  const auto socket = first_root / "run/ploven-lab/session.sock";
  {
    Seatwarden first(SEATWARDEN_PATH, {.arguments = {"--hub", "127.0.0.1:1"}, .root = first_root.path()});
    ASSERT_TRUE(first.wait_for_log("waiting for the student app")) << first.err();

    Seatwarden second(SEATWARDEN_PATH, {.arguments = {"--hub", "127.0.0.1:1", "--session-socket", socket.string()},
                                        .root = second_root.path()});
    EXPECT_TRUE(second.wait_for_log("the student app cannot connect (creating " + socket.string() + ": "))
        << second.err();
    EXPECT_TRUE(second.wait_for_log("); lock screen, messages and websites will not show"));
    std::this_thread::sleep_for(300ms);
    EXPECT_FALSE(second.exited());

    first.signal(SIGKILL);
    first.wait_exit(10s);
  }
  ASSERT_TRUE(fs::exists(socket));  // left behind by the killed agent
  Seatwarden again(SEATWARDEN_PATH, {.arguments = {"--hub", "127.0.0.1:1"}, .root = first_root.path()});
  ASSERT_TRUE(again.wait_for_log("waiting for the student app")) << again.err();
  AppThread runtime;
  auto app = connect_when_served(runtime, socket);
  ASSERT_TRUE(app);
  ASSERT_TRUE(app->say_hello());
  EXPECT_TRUE(app->wait_for_frames(2));
}

// Installed, the student app sits beside the agent, and a root agent's
// socket takes only that program. A copy of seatwarden with a program named
// pupilbay beside it (the small test client): that program is accepted, any
// other (this test's own scripted app) refused.
TEST(SessionPipe, AnAdministratorsAgentTakesOnlyTheStudentAppBesideIt) {
  if (::geteuid() != 0) GTEST_SKIP() << "the program check is an administrator's: run this test as root";
  TempFolder installed("lab-installed");
  const auto agent_copy = installed / "seatwarden";
  const auto app_copy = installed / "pupilbay";
  fs::copy_file(SEATWARDEN_PATH, agent_copy);
  fs::copy_file(SESSION_CLIENT_PATH, app_copy);
  TempFolder root;
  give_credentials(root.path());
  // The watchdog stays off: it would start the copy in whatever session is
  // signed in at this machine.
  fs::create_directories(root / "etc/ploven-lab");
  std::ofstream(root / "etc/ploven-lab/agent.toml") << "restart_student_app = false\n";
  Seatwarden agent(agent_copy.string(), {.arguments = {"--hub", "127.0.0.1:1"}, .root = root.path()});
  const auto socket = root / "run/ploven-lab/session.sock";
  ASSERT_TRUE(agent.wait_for_log("waiting for the student app")) << agent.err();

  const auto app_output = root / "pupilbay.out";
  auto app = ChildProcess::start(app_copy.string(), {}, app_output.string(), {socket.string()});
  ASSERT_TRUE(app.has_value());
  bool greeted = false;
  for (int k = 0; k < 300 && !greeted; ++k) {
    greeted = files::read_file(app_output).value_or("").starts_with("greeted");
    if (!greeted) std::this_thread::sleep_for(100ms);
  }
  EXPECT_TRUE(greeted) << files::read_file(app_output).value_or("") << agent.err();
  EXPECT_TRUE(agent.wait_for_log("student app connected uid=0")) << agent.err();

  const auto self = fs::read_symlink("/proc/self/exe").string();
  AppThread runtime;
  auto other = connect_when_served(runtime, socket);
  ASSERT_TRUE(other);
  (void)other->say_hello();
  EXPECT_TRUE(other->wait_for_end());
  EXPECT_TRUE(agent.wait_for_log("refused a program on the student app pipe: " + self + " is not the student app"))
      << agent.err();
  EXPECT_TRUE(agent.wait_for_log("student app left: not the student app: " + self + " is not the student app"))
      << agent.err();
  // The student app stays.
  EXPECT_FALSE(app->exited());
  EXPECT_EQ(agent.err().find("refused a program on the student app pipe: " + app_copy.string()), std::string::npos);
}

}  // namespace
}  // namespace lab
