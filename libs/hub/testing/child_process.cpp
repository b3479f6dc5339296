/*
 * Starts a program with posix_spawn and follows it by pid until it is reaped. The object's one
 * piece of state is pid_: above 0 it names a child this object still has to reap, and -1 means
 * there is nothing left to signal or wait for. wait_exit and the move constructor set it to -1,
 * and the other methods test it before making a system call. wait_for_port stands apart and uses
 * only the network.
 */
#include "hub/testing/child_process.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <thread>
#include <utility>

extern char** environ;

namespace lab::hub::testing {

std::optional<ChildProcess> ChildProcess::start(const std::string& path, const std::map<std::string, std::string>& env,
                                                const std::string& log_path, std::vector<std::string> arguments,
                                                const std::optional<std::string>& error_path) {
  std::map<std::string, std::string> merged;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string text(*entry);
    // Splits at the first '=', so "A=b=c" gives key A and value "b=c". An entry without '=' is
    // dropped.
    const auto equals = text.find('=');
    if (equals != std::string::npos) merged[text.substr(0, equals)] = text.substr(equals + 1);
  }
  for (const auto& [key, value] : env) merged[key] = value;
  // Filled completely before envp takes pointers into it: a later push_back could reallocate and
  // move the strings.
  std::vector<std::string> texts;
  for (const auto& [key, value] : merged) texts.push_back(key + "=" + value);
  std::vector<char*> envp;
  for (auto& text : texts) envp.push_back(text.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The console logs to standard output; anything on standard error goes to the same file.
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (error_path) {
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, error_path->c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  } else {
    // Runs in the child after the open above, so both streams share one file offset and don't
    // overwrite each other.
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  }
  std::string program = path;
  std::vector<char*> argv{program.data()};
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return std::nullopt;
  return ChildProcess(pid);
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept : pid_(std::exchange(other.pid_, -1)) {}

ChildProcess::~ChildProcess() {
  // The guard matters: kill with -1 would signal every process this one may signal. waitpid then
  // reaps the child, so no zombie stays.
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
}

void ChildProcess::signal(int number) const {
  if (pid_ > 0) ::kill(pid_, number);
}

bool ChildProcess::exited() const {
  if (pid_ <= 0) return true;
  // Zeroed because WNOHANG also returns 0 when no child has ended; si_pid then stays 0 and the
  // comparison fails. WNOWAIT leaves the status for wait_exit.
  siginfo_t info{};
  return ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid_;
}

// Checks the child before the clock, so a limit of 0 still looks once. Reaping clears pid_, so the
// status is given once and a second call returns none.
std::optional<int> ChildProcess::wait_exit(std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (pid_ > 0) {
    int status = 0;
    const pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      pid_ = -1;
      if (WIFEXITED(status)) return WEXITSTATUS(status);
      return std::nullopt;
    }
    if (std::chrono::steady_clock::now() >= end) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return std::nullopt;
}

bool wait_for_port(unsigned short port, std::chrono::milliseconds limit, const std::string& host) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  if (::inet_pton(AF_INET, host.c_str(), &address.sin_addr) != 1) return false;
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    // A new socket per attempt, since POSIX leaves a socket's state unspecified after a failed
    // connect.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    if (connected) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

}  // namespace lab::hub::testing
