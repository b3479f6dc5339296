// A small student app for whole-system tests: connects to the agent's
// socket (the first argument, else PUPILBAY_SOCKET), says hello as a
// current app does, prints "greeted" once the agent has shown it the first
// two frames (the status and the capture settings), or "ended: ..." when
// the agent ends the connection first, and stays connected until it is
// ended.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "agent/testing/scripted_app.hpp"

int main(int argc, char** argv) {
  using lab::agent::testing::AppThread;
  using lab::agent::testing::ScriptedApp;
  const char* from_environment = std::getenv("PUPILBAY_SOCKET");
  const std::string socket = argc > 1 ? argv[1] : from_environment ? from_environment : "";
  AppThread runtime;
  auto app = ScriptedApp::connect_when_served(runtime.executor(), socket, std::chrono::seconds(10));
  if (!app) {
    std::printf("ended: could not connect: %s\n", app.error().describe().c_str());
    return 1;
  }
  if (!(*app)->say_hello() || !(*app)->wait_for_frames(2)) {
    std::printf("ended: the agent ended the connection\n");
    return 2;
  }
  std::printf("greeted\n");
  std::fflush(stdout);
  for (;;) ::pause();
}
