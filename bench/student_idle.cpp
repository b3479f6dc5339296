// What the student app costs its PC while connected: the real pupilbay on
// an Xvfb desktop, connected to the agent's session server in this
// process, its CPU (percent of one core) and memory (VmRSS) from /proc,
// first with no pictures asked, then with thumbnails every 1,000 ms at
// width 480. The agent's socket is root's, so this runs as root.
//
//   lab_bench_student_idle --pupilbay build/release/apps/student/pupilbay [--seconds 60]

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "agent/session/app_sessions.hpp"
#include "agent/session/pipe_server.hpp"
#include "base/async/blocking.hpp"
#include "base/temp_folder.hpp"
#include "desktop_picture.hpp"
#include "hub/testing/child_process.hpp"
#include "labsim/probe.hpp"
#include "platform/testing/xvfb.hpp"
#include "protocol/session_message.hpp"

namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

struct Figures {
  double cpu_percent = 0;
  double rss_mb = 0;
};

std::optional<Figures> measure(pid_t pid, int seconds) {
  const auto first = lab::labsim::sample_process(pid);
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  const auto last = lab::labsim::sample_process(pid);
  if (!first || !last) return std::nullopt;
  return Figures{lab::labsim::cpu_percent(*first, *last), last->rss_kb / 1024.0};
}

void report(const char* name, double value, const char* unit, double target) {
  if (target > 0) {
    std::printf("%-44s %8.3f %-3s target <= %5.2f %-3s %s\n", name, value, unit, target, unit,
                value <= target ? "PASS" : "FAIL");
  } else {
    std::printf("%-44s %8.3f %-3s (reported)\n", name, value, unit);
  }
}

asio::awaitable<void> serve(std::string socket, lab::agent::session::SessionPipeParts parts) {
  auto serving = lab::agent::session::serve_session_pipe(std::move(socket), std::move(parts));
  if (auto served = co_await std::move(serving); !served) {
    std::printf("the session server stopped: %s\n", served.error().describe().c_str());
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::string pupilbay;
  int seconds = 60;
  for (int i = 1; i + 1 < argc; ++i) {
    // The agent's program check compares the client's full path.
    if (std::strcmp(argv[i], "--pupilbay") == 0) pupilbay = std::filesystem::absolute(argv[i + 1]).lexically_normal();
    if (std::strcmp(argv[i], "--seconds") == 0) seconds = std::max(1, std::atoi(argv[i + 1]));
  }
  if (pupilbay.empty()) {
    std::printf("usage: lab_bench_student_idle --pupilbay PATH [--seconds 60]\n");
    return 0;
  }
  if (::geteuid() != 0) {
    std::printf("skipped: the agent's socket is root's; run as root\n");
    return 0;
  }
  if (auto why = lab::platform::testing::Xvfb::unavailable()) {
    std::printf("skipped: %s\n", why->c_str());
    return 0;
  }
  auto xvfb = lab::platform::testing::Xvfb::start({.width = lab::bench::kWidth, .height = lab::bench::kHeight});
  if (!xvfb || !lab::bench::draw_desktop(xvfb->display())) {
    std::printf("Xvfb did not start\n");
    return 0;
  }

  lab::TempFolder root;
  const std::string socket = (root / "agent" / "session.sock").string();
  const lab::Clock& clock = lab::SystemClock::instance();
  lab::BlockingPool pool(1);
  asio::io_context io;
  auto work = asio::make_work_guard(io);
  auto sessions = lab::agent::session::new_app_sessions(clock);
  lab::agent::core::AppEventQueue events(io.get_executor());
  asio::co_spawn(io,
                 serve(socket, {.sessions = sessions,
                                .events = events,
                                .checks = std::filesystem::path(pupilbay),
                                .clock = clock,
                                .pool = pool,
                                .file_task = {},
                                .options = {}}),
                 asio::detached);
  std::thread runtime([&io] { io.run(); });

  const std::map<std::string, std::string> environment{{"PUPILBAY_SOCKET", socket},
                                                       {"HOME", (root / "home").string()},
                                                       {"XDG_STATE_HOME", (root / "state").string()},
                                                       {"XDG_RUNTIME_DIR", root.path().string()},
                                                       {"USER", "student"},
                                                       {"DISPLAY", xvfb->display()}};
  auto app = lab::hub::testing::ChildProcess::start(pupilbay, environment, (root / "out").string(), {},
                                                    (root / "err").string());
  const auto connected_by = std::chrono::steady_clock::now() + 20s;
  while (app && sessions->list_apps().empty() && std::chrono::steady_clock::now() < connected_by) {
    std::this_thread::sleep_for(20ms);
  }
  if (!app || sessions->list_apps().empty()) {
    std::printf("pupilbay did not connect\n");
  } else {
    std::printf("pupilbay connected (%s), %d s a measure\n",
                sessions->list_apps()[0].capture.value_or("no pictures").c_str(), seconds);
    std::this_thread::sleep_for(1s);
    if (auto idle = measure(app->pid(), seconds)) {
      report("no pictures asked: CPU", idle->cpu_percent, "%", 0.2);
      report("no pictures asked: RSS", idle->rss_mb, "MB", 15);
    }
    const lab::protocol::ThumbSettings settings{.every_ms = 1000, .width = 480};
    {
      auto record = sessions->lock();
      record->capture_settings = settings;
      lab::agent::session::send_frame_to_apps(
          *record, std::make_shared<const std::string>(
                       lab::protocol::encode_to_session(lab::protocol::to_session::Capture{settings})));
    }
    std::this_thread::sleep_for(2s);
    const bool pictures = sessions->latest_picture(std::chrono::hours(1)).has_value();
    if (auto busy = measure(app->pid(), seconds)) {
      report(pictures ? "thumbnails every 1000 ms at 480: CPU" : "thumbnails asked, none came: CPU", busy->cpu_percent,
             "%", 1.0);
      report("thumbnails every 1000 ms at 480: RSS", busy->rss_mb, "MB", 0);
    }
    app->signal(SIGTERM);
    (void)app->wait_exit(10s);
  }
  work.reset();
  io.stop();
  runtime.join();
  pool.shut_down();
  return 0;
}
