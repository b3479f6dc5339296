#include "platform/testing/xvfb.hpp"

#include <X11/Xlib.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <utility>
#include <vector>

#include <fmt/core.h>

extern char** environ;

namespace lab::platform::testing {
namespace {

constexpr int kReadyWaitMs = 20'000;
// The display numbers start() chooses from, and how many it tries.
constexpr int kFirstOwnNumber = 1000;
constexpr int kOwnNumbers = 60'000;
constexpr int kTriesPerStart = 16;

std::optional<std::filesystem::path> find_xvfb() {
  const char* path = std::getenv("PATH");
  std::string folders = path != nullptr ? path : "/usr/bin:/bin";
  std::size_t start = 0;
  while (start <= folders.size()) {
    const auto end = std::min(folders.find(':', start), folders.size());
    const std::filesystem::path candidate = std::filesystem::path(folders.substr(start, end - start)) / "Xvfb";
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> Xvfb::unavailable() {
  if (find_xvfb()) return std::nullopt;
  return "Xvfb is not installed (scripts/bootstrap installs it)";
}

Result<int> Xvfb::launch(const Options& options, std::optional<int> number, int& ready_number) {
  const auto program = find_xvfb();
  if (!program) return fail(Errc::not_found, *unavailable());
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return fail(Errc::io, std::strerror(errno));
  // Only the writing end goes to Xvfb, which writes its display number
  // there once it takes connections.
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  constexpr int kChildFd = 3;
  ::posix_spawn_file_actions_adddup2(&actions, ends[1], kChildFd);
  ::posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  ::posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  std::vector<std::string> arguments{program->string()};
  if (number) arguments.push_back(fmt::format(":{}", *number));
  for (std::string argument : {std::string("-displayfd"), std::to_string(kChildFd), std::string("-screen"),
                               std::string("0"), fmt::format("{}x{}x{}", options.width, options.height, options.depth),
                               std::string("-nolisten"), std::string("tcp"), std::string("-noreset")}) {
    arguments.push_back(std::move(argument));
  }
  if (!options.shared_memory) {
    arguments.push_back("-extension");
    arguments.push_back("MIT-SHM");
  }
  std::vector<char*> argv;
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int spawned = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  ::posix_spawn_file_actions_destroy(&actions);
  ::close(ends[1]);
  if (spawned != 0) {
    ::close(ends[0]);
    return fail(Errc::io, fmt::format("could not start Xvfb: {}", std::strerror(spawned)));
  }
  std::string answer;
  for (;;) {
    pollfd ready{.fd = ends[0], .events = POLLIN, .revents = 0};
    const int polled = ::poll(&ready, 1, kReadyWaitMs);
    if (polled < 0 && errno == EINTR) continue;
    char buffer[32];
    const auto got = polled > 0 ? ::read(ends[0], buffer, sizeof buffer) : 0;
    if (got <= 0) break;
    answer.append(buffer, static_cast<std::size_t>(got));
    if (answer.find('\n') != std::string::npos) break;
  }
  ::close(ends[0]);
  if (answer.find('\n') == std::string::npos) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return fail(Errc::io, "Xvfb did not start");
  }
  ready_number = std::atoi(answer.c_str());
  return pid;
}

Result<Xvfb> Xvfb::start(Options options) {
  // Xvfb left to itself takes the lowest free number, and a parallel test
  // would then take ours between a stop() and a restart(). So each process
  // asks for numbers of its own, far above the low ones, and moves on when
  // one is taken.
  static std::atomic<int> started{0};
  const int first = kFirstOwnNumber + static_cast<int>((static_cast<unsigned>(::getpid()) * kTriesPerStart +
                                                        static_cast<unsigned>(started++) * kTriesPerStart) %
                                                       kOwnNumbers);
  for (int i = 0;; ++i) {
    int number = 0;
    auto pid = launch(options, kFirstOwnNumber + (first - kFirstOwnNumber + i) % kOwnNumbers, number);
    if (pid) return Xvfb(options, fmt::format(":{}", number), *pid);
    if (i + 1 == kTriesPerStart) return std::unexpected(std::move(pid.error()).with("start Xvfb"));
  }
}

Result<> Xvfb::restart() {
  stop();
  int number = 0;
  LAB_TRY(int pid, launch(options_, std::atoi(display_.c_str() + 1), number), "restart Xvfb");
  pid_ = pid;
  return {};
}

Xvfb::Xvfb(Xvfb&& other) noexcept
    : options_(other.options_), display_(std::move(other.display_)), pid_(std::exchange(other.pid_, 0)) {}

Xvfb& Xvfb::operator=(Xvfb&& other) noexcept {
  if (this != &other) {
    stop();
    options_ = other.options_;
    display_ = std::move(other.display_);
    pid_ = std::exchange(other.pid_, 0);
  }
  return *this;
}

Xvfb::~Xvfb() {
  stop();
}

void Xvfb::stop() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
  }
  pid_ = 0;
}

void Xvfb::fill(int x, int y, int width, int height, Rgb colour) const {
  ::Display* display = ::XOpenDisplay(display_.c_str());
  if (display == nullptr) return;
  const ::Window root = DefaultRootWindow(display);
  ::GC gc = ::XCreateGC(display, root, 0, nullptr);
  ::XSetForeground(display, gc, colour);
  ::XFillRectangle(display, root, gc, x, y, static_cast<unsigned>(width), static_cast<unsigned>(height));
  ::XFreeGC(display, gc);
  ::XSync(display, False);
  ::XCloseDisplay(display);
}

void Xvfb::draw_quadrants() const {
  const int half_width = options_.width / 2;
  const int half_height = options_.height / 2;
  fill(0, 0, half_width, half_height, kTopLeft);
  fill(half_width, 0, options_.width - half_width, half_height, kTopRight);
  fill(half_width, half_height, options_.width - half_width, options_.height - half_height, kBottomRight);
  fill(0, half_height, half_width, options_.height - half_height, kBottomLeft);
  fill(0, half_height, options_.width, 1, kLine);
}

Rgb Xvfb::quadrant_colour(int x, int y) const {
  const int half_width = options_.width / 2;
  const int half_height = options_.height / 2;
  if (y == half_height) return kLine;
  if (y < half_height) return x < half_width ? kTopLeft : kTopRight;
  return x < half_width ? kBottomLeft : kBottomRight;
}

}  // namespace lab::platform::testing
