#include "platform/opener.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "base/files.hpp"
#include "base/temp_folder.hpp"

namespace lab::platform {
namespace {

// Puts a recording `xdg-open` first on PATH for the test's life: it writes
// its arguments, then where each of its descriptors leads.
class RecordingXdgOpen {
 public:
  RecordingXdgOpen() : old_path_(::getenv("PATH") ? ::getenv("PATH") : "") {
    const auto script = folder_ / "xdg-open";
    // The descriptors are read in a subshell, so the shell's own are seen
    // before any redirection of the recording.
    const auto out = (folder_ / "out").string();
    std::ofstream(script) << "#!/bin/sh\n"
                             "fds=$(for fd in /proc/$$/fd/*; do echo \"fd:${fd##*/}:$(readlink $fd)\"; done)\n"
                             "{ for a in \"$@\"; do echo \"arg:$a\"; done; echo \"$fds\"; } > "
                          << out
                          << ".tmp\n"
                             "mv "
                          << out << ".tmp " << out << "\n";
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    ::setenv("PATH", (folder_.path().string() + ":" + old_path_).c_str(), 1);
  }
  ~RecordingXdgOpen() { ::setenv("PATH", old_path_.c_str(), 1); }

  // What the script wrote, once it has run.
  std::string output() const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      if (auto text = files::read_file(folder_ / "out")) return *text;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return {};
  }

 private:
  TempFolder folder_;
  std::string old_path_;
};

TEST(Opener, StartsXdgOpenWithTheTargetAsItsOneArgumentAndNoDescriptorOfOurs) {
  RecordingXdgOpen xdg_open;
  TempFolder folder;
  // A descriptor without close-on-exec, as Asio's sockets are.
  const int ours = ::open((folder / "held").c_str(), O_CREAT | O_WRONLY, 0600);
  ASSERT_GE(ours, 3);

  ASSERT_TRUE(system_opener()->open("https://example.com/a b;$(id)"));
  const auto output = xdg_open.output();
  ::close(ours);

  std::istringstream lines(output);
  std::vector<std::string> args;
  std::vector<std::string> fds;
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("arg:")) args.push_back(line.substr(4));
    if (line.starts_with("fd:")) fds.push_back(line.substr(3));
  }
  EXPECT_EQ(args, std::vector<std::string>{"https://example.com/a b;$(id)"});
  for (const auto& fd : {"0:/dev/null", "1:/dev/null", "2:/dev/null"}) {
    EXPECT_NE(std::find(fds.begin(), fds.end(), fd), fds.end()) << fd << " in\n" << output;
  }
  EXPECT_EQ(output.find("held"), std::string::npos) << output;
}

TEST(Opener, ShowsAFolderAsItsOwnArgument) {
  RecordingXdgOpen xdg_open;
  ASSERT_TRUE(system_opener()->show_folder("/tmp/PLOVEN Lab"));
  EXPECT_TRUE(xdg_open.output().starts_with("arg:/tmp/PLOVEN Lab\nfd:")) << xdg_open.output();
}

TEST(Opener, AnswersWhenXdgOpenCannotStart) {
  TempFolder empty;
  const std::string old_path = ::getenv("PATH");
  ::setenv("PATH", empty.path().c_str(), 1);
  auto opened = system_opener()->open("https://example.com");
  ::setenv("PATH", old_path.c_str(), 1);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().detail(), "could not start xdg-open: No such file or directory");
}

}  // namespace
}  // namespace lab::platform
