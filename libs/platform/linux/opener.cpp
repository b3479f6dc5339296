#include "platform/opener.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <thread>
#include <vector>

extern char** environ;

namespace lab::platform {
namespace {

std::string cause_of(int error) {
  return std::error_code(error, std::system_category()).message();
}

// Starts `xdg-open argument`; the child gets /dev/null for 0, 1 and 2 and no
// other descriptor (Asio's sockets are not close-on-exec). A short thread
// reaps it, waiting for that pid alone so that no other child of the
// process is taken from its owner.
Result<> start_xdg_open(const std::string& argument) {
  posix_spawn_file_actions_t actions;
  if (int failed = posix_spawn_file_actions_init(&actions); failed != 0) {
    return fail(Errc::io, "could not start xdg-open: " + cause_of(failed));
  }
  int failed = posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (failed == 0) failed = posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  if (failed == 0) failed = posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  if (failed == 0) failed = posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  pid_t child = -1;
  if (failed == 0) {
    std::string program = "xdg-open";
    std::vector<char*> argv{program.data(), const_cast<char*>(argument.c_str()), nullptr};
    failed = ::posix_spawnp(&child, program.c_str(), &actions, nullptr, argv.data(), environ);
  }
  posix_spawn_file_actions_destroy(&actions);
  if (failed != 0) return fail(Errc::io, "could not start xdg-open: " + cause_of(failed));
  std::thread([child] {
    int status = 0;
    while (::waitpid(child, &status, 0) == -1 && errno == EINTR) {
    }
  }).detach();
  return {};
}

class XdgOpener final : public Opener {
 public:
  Result<> open(const std::string& target) override { return start_xdg_open(target); }
  Result<> show_folder(const std::filesystem::path& folder) override { return start_xdg_open(folder.string()); }
};

}  // namespace

std::shared_ptr<Opener> system_opener() {
  return std::make_shared<XdgOpener>();
}

}  // namespace lab::platform
