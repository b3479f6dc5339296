// A program for the launcher's tests: records how it was started into the
// file "record" of its working folder (which the test makes writable for
// the account it starts it as), then exits 0. One line each: "uid <n>",
// "cwd <path>", "fds <n> <n> ...", and "env <NAME=value>" per variable.
// It takes no arguments: the launcher passes none.

#include <dirent.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

extern char** environ;

int main() {
  // The descriptors first, before this program opens any of its own (the
  // listing's folder aside).
  std::vector<int> fds;
  if (DIR* folder = ::opendir("/proc/self/fd")) {
    const int own = ::dirfd(folder);
    while (const dirent* entry = ::readdir(folder)) {
      const std::string name = entry->d_name;
      if (name == "." || name == "..") continue;
      const int fd = std::atoi(name.c_str());
      if (fd != own) fds.push_back(fd);
    }
    ::closedir(folder);
  }
  char cwd[PATH_MAX] = {};
  if (!::getcwd(cwd, sizeof cwd)) cwd[0] = '\0';

  std::ofstream record("record", std::ios::trunc);
  record << "uid " << ::getuid() << "\n";
  record << "cwd " << cwd << "\n";
  record << "fds";
  for (const int fd : fds) record << ' ' << fd;
  record << "\n";
  for (char** entry = environ; entry && *entry; ++entry) record << "env " << *entry << "\n";
  record.flush();
  return record ? 0 : 1;
}
