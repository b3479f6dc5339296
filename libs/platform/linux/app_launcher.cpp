#include "platform/app_launcher.hpp"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <systemd/sd-login.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include <fmt/core.h>

#include "platform/internal/descriptor.hpp"
#include "platform/linux/user_environment.hpp"
#include "platform/pipe.hpp"

namespace lab::platform {
namespace linux_launch {

std::vector<std::string> user_environment(const Account& account, const SessionSurroundings& session) {
  std::vector<std::string> entries{"HOME=" + account.home, "USER=" + account.name, "LOGNAME=" + account.name,
                                   "SHELL=" + account.shell, "PATH=" + std::string(kUserPath)};
  if (session.runtime_dir) entries.push_back("XDG_RUNTIME_DIR=" + *session.runtime_dir);
  if (session.display) entries.push_back("DISPLAY=" + *session.display);
  if (session.xauthority) entries.push_back("XAUTHORITY=" + *session.xauthority);
  // The app then goes on even when a process of the student's holds its
  // single-instance lock: the watchdog judges by the pipe, not the lock.
  entries.emplace_back("PUPILBAY_FROM_AGENT=1");
  return entries;
}

std::optional<std::string> xauthority_in(std::string_view environ_bytes) {
  constexpr std::string_view kName = "XAUTHORITY=";
  while (!environ_bytes.empty()) {
    const auto end = environ_bytes.find('\0');
    const auto entry = environ_bytes.substr(0, end);
    if (entry.starts_with(kName) && entry.size() > kName.size()) return std::string(entry.substr(kName.size()));
    if (end == std::string_view::npos) break;
    environ_bytes.remove_prefix(end + 1);
  }
  return std::nullopt;
}

}  // namespace linux_launch

namespace {

using linux_launch::Account;
using linux_launch::SessionSurroundings;

// Signals the agent may handle or block; the app starts with them plain.
constexpr std::array kPlainSignals{SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGCHLD, SIGUSR1, SIGUSR2};

using detail::Descriptor;

// A string sd-login or sd-bus allocated.
struct FreedText {
  char* text = nullptr;
  ~FreedText() { std::free(text); }
};

struct AccountEntry {
  Account account;
  uid_t uid = 0;
  gid_t gid = 0;
  std::vector<gid_t> groups;
};

Result<AccountEntry> account_of(std::uint32_t uid) {
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  const int looked = ::getpwuid_r(static_cast<uid_t>(uid), &entry, buffer.data(), buffer.size(), &found);
  if (looked != 0) {
    return fail(Errc::not_found, fmt::format("no user token for session {}: {}", uid, std::strerror(looked)));
  }
  if (!found) return fail(Errc::not_found, fmt::format("no user token for session {}: no account has that uid", uid));
  AccountEntry account{.account = {.name = found->pw_name ? found->pw_name : "",
                                   .home = found->pw_dir ? found->pw_dir : "/",
                                   .shell = found->pw_shell ? found->pw_shell : "/bin/sh"},
                       .uid = found->pw_uid,
                       .gid = found->pw_gid,
                       .groups = {}};
  int count = 32;
  account.groups.resize(static_cast<std::size_t>(count));
  while (::getgrouplist(account.account.name.c_str(), account.gid, account.groups.data(), &count) < 0) {
    // `count` now holds the number needed.
    account.groups.resize(static_cast<std::size_t>(count));
  }
  account.groups.resize(static_cast<std::size_t>(count));
  return account;
}

// The pid of the session's leader, logind's Leader property: sd-login has
// no getter for it here.
std::optional<pid_t> session_leader(const std::string& session) {
  sd_bus* bus = nullptr;
  if (::sd_bus_open_system(&bus) < 0) return std::nullopt;
  std::unique_ptr<sd_bus, decltype(&::sd_bus_flush_close_unref)> owned(bus, ::sd_bus_flush_close_unref);
  // A logind that does not answer must not hold up the start for long.
  (void)::sd_bus_set_method_call_timeout(bus, 2'000'000);
  FreedText path;
  if (::sd_bus_path_encode("/org/freedesktop/login1/session", session.c_str(), &path.text) < 0) return std::nullopt;
  sd_bus_error error = SD_BUS_ERROR_NULL;
  std::uint32_t leader = 0;
  const int got = ::sd_bus_get_property_trivial(bus, "org.freedesktop.login1", path.text,
                                                "org.freedesktop.login1.Session", "Leader", &error, 'u', &leader);
  ::sd_bus_error_free(&error);
  if (got < 0 || leader == 0) return std::nullopt;
  return static_cast<pid_t>(leader);
}

SessionSurroundings surroundings_of(const DesktopSession& session) {
  SessionSurroundings found;
  const auto runtime = "/run/user/" + std::to_string(session.session_id);
  struct stat info {};
  if (::stat(runtime.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) found.runtime_dir = runtime;
  if (session.id.empty()) return found;
  FreedText display;
  if (::sd_session_get_display(session.id.c_str(), &display.text) >= 0 && display.text && *display.text) {
    found.display = display.text;
  }
  if (auto leader = session_leader(session.id)) {
    std::ifstream file("/proc/" + std::to_string(*leader) + "/environ", std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    found.xauthority = linux_launch::xauthority_in(bytes);
  }
  return found;
}

// What the child reports through its pipe when it cannot run the program.
struct ChildFailure {
  int error = 0;
};

// Writes all of `failure` to `fd`; async-signal-safe.
void report(int fd, int error) {
  const ChildFailure failure{.error = error};
  const auto* bytes = reinterpret_cast<const char*>(&failure);
  std::size_t done = 0;
  while (done < sizeof failure) {
    const auto wrote = ::write(fd, bytes + done, sizeof failure - done);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return;
    done += static_cast<std::size_t>(wrote);
  }
}

// Everything the child needs, made before fork: after it, the child of a
// threaded process may only make async-signal-safe calls.
struct ChildPlan {
  std::string program;
  std::string folder;  // empty: stay where we are
  std::vector<std::string> environment;
  std::vector<char*> argv;
  std::vector<char*> envp;
  const AccountEntry* account = nullptr;
  int null_fd = -1;
  int report_fd = -1;
  sigset_t no_signals{};
  struct sigaction plain {};
};

// The report descriptor takes number 3 (close-on-exec) and every
// descriptor above it is closed, so the app holds none of the agent's.
[[noreturn]] void run_child(const ChildPlan& plan) {
  ::sigprocmask(SIG_SETMASK, &plan.no_signals, nullptr);
  for (const int number : kPlainSignals) ::sigaction(number, &plan.plain, nullptr);
  int report_fd = plan.report_fd;
  if (::setsid() < 0) {
    report(report_fd, errno);
    ::_exit(127);
  }
  for (int fd = 0; fd <= 2; ++fd) {
    if (::dup2(plan.null_fd, fd) < 0) {
      report(report_fd, errno);
      ::_exit(127);
    }
  }
  if (report_fd != 3) {
    if (::dup2(report_fd, 3) < 0) {
      report(report_fd, errno);
      ::_exit(127);
    }
    report_fd = 3;
  }
  (void)::fcntl(report_fd, F_SETFD, FD_CLOEXEC);
  if (::close_range(4, ~0U, 0) != 0) {
    report(report_fd, errno);
    ::_exit(127);
  }
  const auto& account = *plan.account;
  if (::setgroups(account.groups.size(), account.groups.data()) != 0 || ::setgid(account.gid) != 0 ||
      ::setuid(account.uid) != 0) {
    report(report_fd, errno);
    ::_exit(127);
  }
  if (!plan.folder.empty() && ::chdir(plan.folder.c_str()) != 0) {
    report(report_fd, errno);
    ::_exit(127);
  }
  ::execve(plan.program.c_str(), plan.argv.data(), plan.envp.data());
  report(report_fd, errno);
  ::_exit(127);
}

// Moves `fd` above the standard streams (a daemon may have them closed),
// close-on-exec.
Result<Descriptor> above_standard(int fd, const std::string& program) {
  Descriptor original(fd);
  const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  if (moved < 0) return fail(Errc::io, fmt::format("could not start {}: {}", program, std::strerror(errno)));
  return Descriptor(moved);
}

AppEnd end_of(int status) {
  if (WIFEXITED(status)) return AppEnd{.exit_code = WEXITSTATUS(status)};
  return AppEnd{};
}

class LinuxStartedApp final : public StartedApp {
 public:
  explicit LinuxStartedApp(pid_t pid) : pid_(pid) {}

  std::uint32_t process_id() const override { return static_cast<std::uint32_t>(pid_); }

  std::optional<AppEnd> collect() override {
    if (collected_) return std::nullopt;
    int status = 0;
    pid_t got = -1;
    do {
      got = ::waitpid(pid_, &status, WNOHANG);
    } while (got < 0 && errno == EINTR);
    if (got == 0) return std::nullopt;
    collected_ = true;
    // Collected by someone else after all: it has ended, how is unknown.
    if (got < 0) return AppEnd{};
    return end_of(status);
  }

  AppEnd end_and_collect() override {
    if (collected_) return AppEnd{};
    // The app leads a process group of its own: whatever it started goes too.
    ::kill(-pid_, SIGKILL);
    ::kill(pid_, SIGKILL);
    int status = 0;
    pid_t got = -1;
    do {
      got = ::waitpid(pid_, &status, 0);
    } while (got < 0 && errno == EINTR);
    collected_ = true;
    return got == pid_ ? end_of(status) : AppEnd{};
  }

 private:
  pid_t pid_;
  bool collected_ = false;
};

class LinuxAppLauncher final : public AppLauncher {
 public:
  Result<std::unique_ptr<StartedApp>> start_in_session(const std::filesystem::path& program,
                                                       const DesktopSession& session) override {
    LAB_TRY(const AccountEntry account, account_of(session.session_id));
    const auto surroundings = surroundings_of(session);

    ChildPlan plan;
    plan.program = program.string();
    plan.folder = program.parent_path().string();
    plan.environment = linux_launch::user_environment(account.account, surroundings);
    plan.argv = {plan.program.data(), nullptr};
    for (auto& entry : plan.environment) plan.envp.push_back(entry.data());
    plan.envp.push_back(nullptr);
    plan.account = &account;
    sigemptyset(&plan.no_signals);
    plan.plain.sa_handler = SIG_DFL;
    sigemptyset(&plan.plain.sa_mask);

    const auto cannot = [&](int error) {
      return fail(error == ENOENT ? Errc::not_found : Errc::io,
                  fmt::format("could not start {}: {}", plan.program, std::strerror(error)));
    };
    const int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null_fd < 0) return cannot(errno);
    LAB_TRY(Descriptor null_device, above_standard(null_fd, plan.program));
    std::array<int, 2> ends{-1, -1};
    if (::pipe2(ends.data(), O_CLOEXEC) != 0) return cannot(errno);
    Descriptor reader(ends[0]);
    LAB_TRY(Descriptor writer, above_standard(ends[1], plan.program));
    plan.null_fd = null_device.get();
    plan.report_fd = writer.get();

    const pid_t pid = ::fork();
    if (pid < 0) return cannot(errno);
    if (pid == 0) run_child(plan);
    writer.reset();

    // The pipe closes without a word when execve succeeds (close-on-exec),
    // or carries the child's errno.
    ChildFailure failure;
    std::size_t got = 0;
    while (got < sizeof failure) {
      const auto read = ::read(reader.get(), reinterpret_cast<char*>(&failure) + got, sizeof failure - got);
      if (read < 0 && errno == EINTR) continue;
      if (read <= 0) break;
      got += static_cast<std::size_t>(read);
    }
    if (got == sizeof failure) {
      int status = 0;
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      return cannot(failure.error);
    }
    return std::unique_ptr<StartedApp>(std::make_unique<LinuxStartedApp>(pid));
  }
};

}  // namespace

std::unique_ptr<AppLauncher> make_app_launcher() {
  return std::make_unique<LinuxAppLauncher>();
}

std::string student_app_file_name() {
  return "pupilbay";
}

std::optional<std::filesystem::path> own_program_path() {
  auto path = program_path(static_cast<std::uint32_t>(::getpid()));
  if (!path) return std::nullopt;
  return std::move(*path);
}

}  // namespace lab::platform
