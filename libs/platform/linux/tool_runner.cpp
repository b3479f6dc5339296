#include "platform/tool_runner.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

#include <fmt/core.h>

#include "platform/internal/descriptor.hpp"
#include "platform/internal/tool_text.hpp"

extern char** environ;

namespace lab::platform {
namespace {

using Clock = std::chrono::steady_clock;

// More output than any tool we run prints; the rest is read and dropped so a
// chatty tool never blocks on a full pipe.
constexpr std::size_t kOutputCap = 1024 * 1024;

using detail::Descriptor;

std::string errno_text(int code) {
  return std::strerror(code);
}

void keep(std::string& output, const char* bytes, std::size_t size) {
  const auto room = kOutputCap - std::min(kOutputCap, output.size());
  output.append(bytes, std::min(room, size));
}

// Reads once what is there; false at the end of the output (or a read error).
bool read_some(int fd, std::string& output) {
  std::array<char, 16 * 1024> buffer{};
  for (;;) {
    const auto got = ::read(fd, buffer.data(), buffer.size());
    if (got > 0) {
      keep(output, buffer.data(), static_cast<std::size_t>(got));
      return true;
    }
    if (got < 0 && errno == EINTR) continue;
    return false;
  }
}

// Reads everything already in the pipe without waiting for more.
void drain(int fd, std::string& output) {
  if (::fcntl(fd, F_SETFL, O_NONBLOCK) != 0) return;
  while (read_some(fd, output)) {
  }
}

void kill_and_reap(pid_t pid) {
  ::kill(-pid, SIGKILL);
  ::kill(pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

int exit_code_of(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // A tool ended by a signal reads as a shell would show it.
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

class SpawnSetup {
 public:
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions_);
    posix_spawnattr_init(&attributes_);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions_);
    posix_spawnattr_destroy(&attributes_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  // Standard input from /dev/null; standard output and error into `out`;
  // nothing else: Asio opens its sockets without close-on-exec, and a tool
  // must not keep the agent's connections alive. The tool gets a process
  // group of its own so the time limit ends whatever it started too, and the
  // signal settings of a plain process.
  void prepare(int out) {
    posix_spawn_file_actions_addopen(&actions_, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions_, out, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions_, out, STDERR_FILENO);
    posix_spawn_file_actions_addclosefrom_np(&actions_, 3);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int number : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGCHLD}) sigaddset(&defaults, number);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attributes_, &defaults);
    posix_spawnattr_setsigmask(&attributes_, &none);
    posix_spawnattr_setpgroup(&attributes_, 0);
    posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);
  }

  const posix_spawn_file_actions_t* actions() const { return &actions_; }
  const posix_spawnattr_t* attributes() const { return &attributes_; }

 private:
  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attributes_;
};

class LinuxToolRunner final : public ToolRunner {
 public:
  Result<ToolOutput> run(const std::filesystem::path& tool, const std::vector<std::string>& arguments,
                         std::chrono::milliseconds limit) override {
    if (!tool.is_absolute()) return fail(Errc::invalid_input, fmt::format("{} is not an absolute path", tool.string()));
    const auto deadline = Clock::now() + limit;

    std::array<int, 2> ends{-1, -1};
    if (::pipe2(ends.data(), O_CLOEXEC) != 0) {
      return fail(Errc::io, fmt::format("could not start {}: {}", tool.string(), errno_text(errno)));
    }
    Descriptor reader(ends[0]);
    Descriptor writer(ends[1]);

    std::string program = tool.string();
    std::vector<std::string> texts = arguments;
    std::vector<char*> argv{program.data()};
    for (auto& text : texts) argv.push_back(text.data());
    argv.push_back(nullptr);

    SpawnSetup setup;
    setup.prepare(writer.get());
    pid_t pid = -1;
    const int started = ::posix_spawn(&pid, program.c_str(), setup.actions(), setup.attributes(), argv.data(), environ);
    writer.reset();
    if (started != 0) {
      return fail(started == ENOENT ? Errc::not_found : Errc::io,
                  fmt::format("could not start {}: {}", program, errno_text(started)));
    }

    // The child's end is watched through a pid descriptor, so a tool that
    // leaves something behind holding the output open still counts as done.
    Descriptor process(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    std::string raw;
    bool output_open = true;
    int status = 0;
    while (::waitpid(pid, &status, WNOHANG) != pid) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) {
        kill_and_reap(pid);
        return fail(Errc::timeout, fmt::format("{} did not finish within {} ms", program, limit.count()));
      }
      std::array<pollfd, 2> watched{};
      nfds_t count = 0;
      if (output_open) watched[count++] = pollfd{.fd = reader.get(), .events = POLLIN, .revents = 0};
      if (process.get() >= 0) watched[count++] = pollfd{.fd = process.get(), .events = POLLIN, .revents = 0};
      // Without a pid descriptor (an old kernel) the loop looks again every 10 ms.
      const auto wait_ms = process.get() >= 0 ? std::min<long long>(left.count() + 1, 60'000) : 10;
      if (::poll(watched.data(), count, static_cast<int>(wait_ms)) < 0 && errno != EINTR) {
        const int code = errno;
        kill_and_reap(pid);
        return fail(Errc::io, fmt::format("could not wait for {}: {}", program, errno_text(code)));
      }
      if (output_open && watched[0].revents != 0) output_open = read_some(reader.get(), raw);
    }
    // What the tool wrote before it ended is in the pipe; take it without
    // waiting for anything it left running.
    if (output_open) drain(reader.get(), raw);
    return ToolOutput{.exit_code = exit_code_of(status), .output = detail::tool_output_text(raw)};
  }
};

}  // namespace

std::unique_ptr<ToolRunner> make_tool_runner() {
  return std::make_unique<LinuxToolRunner>();
}

}  // namespace lab::platform
