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
#include "base/temp_folder.hpp"
#include "hub/testing/seatwarden_process.hpp"

namespace lab {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using agent::testing::AppThread;
using agent::testing::ScriptedApp;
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

}  // namespace
}  // namespace lab
