#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace lab::hub::testing {

// A program started as a child process with an environment of its own.
// Killed with SIGKILL when destroyed while still running.
class ChildProcess {
 public:
  // Starts `path` with `arguments` and with `env` added to (or replacing
  // in) this process's environment; the child's stdout and stderr go to
  // `log_path`, or its stderr to `error_path` when one is given.
  static std::optional<ChildProcess> start(const std::string& path, const std::map<std::string, std::string>& env,
                                           const std::string& log_path, std::vector<std::string> arguments = {},
                                           const std::optional<std::string>& error_path = std::nullopt);

  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&&) = delete;
  ~ChildProcess();

  void signal(int number) const;
  pid_t pid() const { return pid_; }
  // The exit status when the child exits within `limit` by itself; none when
  // it did not (or was ended by a signal).
  std::optional<int> wait_exit(std::chrono::milliseconds limit);
  // True once the child has ended; it stays waitable (wait_exit still gives
  // its status).
  bool exited() const;

 private:
  explicit ChildProcess(pid_t pid) : pid_(pid) {}
  pid_t pid_ = -1;
};

// Polls until a TCP connection to host:port (an IPv4 address) succeeds, up
// to `limit`.
bool wait_for_port(unsigned short port, std::chrono::milliseconds limit, const std::string& host = "127.0.0.1");

}  // namespace lab::hub::testing
