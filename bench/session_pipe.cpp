// The session pipe between the agent and its student apps: a status and an
// input batch of 64 events written and read, in ns per message; one status
// change fanned out to 16 apps, in ns; and 1.5 MB slides sent through the
// real server to two scripted apps over the socket, in MB/s and as a ratio
// to a plain socket copy of the same bytes in the same run (the median of
// several rounds of each).
//
//   lab_bench_session_pipe [--iterations N] [--slides N] [--rounds N]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "agent/session/app_sessions.hpp"
#include "agent/session/pipe_server.hpp"
#include "agent/testing/scripted_app.hpp"
#include "base/temp_folder.hpp"
#include "plain_copy.hpp"
#include "protocol/session_frame.hpp"
#include "protocol/session_message.hpp"

namespace lab::bench {
namespace {

namespace asio = boost::asio;
using namespace protocol;
using Clock = std::chrono::steady_clock;

volatile std::size_t g_sink = 0;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

SessionStatus busy_status() {
  return {.lab = "Room 4",
          .locked = true,
          .lock_message = "Eyes on the board, please.",
          .watched = true,
          .hand_raised = true,
          .hand_note = "question about exercise 3",
          .presenting = PresentMode::window,
          .power = PowerNotice{PowerOp::restart, 1'734'393'600'000ULL},
          .blocked = {"example.com", "example.org", "games.example.net"}};
}

std::vector<InputEvent> input_batch() {
  std::vector<InputEvent> events;
  for (std::uint16_t k = 0; k < 64; ++k) {
    switch (k % 4) {
      case 0:
        events.push_back(input::Move{static_cast<std::uint16_t>(k * 100), static_cast<std::uint16_t>(k * 50)});
        break;
      case 1: events.push_back(input::Button{MouseButton::left, k % 8 == 1}); break;
      case 2: events.push_back(input::Wheel{0, -120}); break;
      default: events.push_back(input::Key{"KeyA", k % 8 == 3}); break;
    }
  }
  return events;
}

template <class Message>
double round_trip_ns(const Message& message, int iterations) {
  const auto start = Clock::now();
  for (int k = 0; k < iterations; ++k) {
    auto frame = encode_to_session(message);
    auto read = decode_to_session(std::string_view(frame).substr(kSessionFrameHeader));
    if (!read) std::abort();
    g_sink = g_sink + frame.size();
  }
  return seconds_since(start) * 1e9 / iterations;
}

double fan_out_ns(int iterations) {
  asio::io_context io;
  const ManualClock clock;
  auto sessions = agent::session::new_app_sessions(clock);
  std::vector<QueueReceiver<agent::session::Frame>> apps;
  for (int k = 0; k < 16; ++k) {
    auto [frames, out] = new_bounded_queue<agent::session::Frame>(Bell(io.get_executor()), 32);
    apps.push_back(std::move(out));
    auto record = sessions->lock();
    const auto id = record->next_app_id++;
    record->apps.emplace(id, agent::session::AppLink{.info = {.version = "x"}, .frames = std::move(frames)});
  }
  const auto start = Clock::now();
  for (int k = 0; k < iterations; ++k) {
    sessions->set_status_lab(k % 2 == 0 ? "Room 4" : "Room 5");
    for (auto& app : apps) g_sink = g_sink + (app.try_receive().message ? 1 : 0);
  }
  return seconds_since(start) * 1e9 / iterations;
}

asio::awaitable<void> serve(std::string name, agent::session::SessionPipeParts parts) {
  auto serving = agent::session::serve_session_pipe(std::move(name), std::move(parts));
  auto end = co_await std::move(serving);
  if (!end) std::fprintf(stderr, "server: %s\n", end.error().describe().c_str());
}

// The real server on an io thread of its own, as in the agent, and two
// scripted apps that say hello with slides on a second thread (in a lab
// each app is a process of its own): the same two threads, one writing and
// one reading, as the plain copy. Made once; each round sends its slides
// through the same connections.
class SlideRig {
 public:
  SlideRig() {
    asio::co_spawn(server_io_,
                   serve(name_,
                         agent::session::SessionPipeParts{
                             .sessions = sessions_, .events = events_, .clock = clock_, .pool = pool_}),
                   asio::detached);
    server_ = std::thread([this] { server_io_.run(); });
    for (int k = 0; k < 2; ++k) {
      auto app = agent::testing::ScriptedApp::connect_when_served(app_thread_.executor(), name_);
      if (!app || !(*app)->say_hello() || !(*app)->wait_for_frames(2)) std::abort();
      (*app)->forget_slide_bytes();
      apps_.push_back(std::move(*app));
    }
    sessions_->set_status_presenting(PresentMode::full_screen);
    frames_ = 3;
    for (auto& app : apps_) {
      if (!app->wait_for_frames(frames_)) std::abort();
    }
  }
  ~SlideRig() {
    apps_.clear();
    work_.reset();
    server_io_.stop();
    server_.join();
  }
  SlideRig(const SlideRig&) = delete;
  SlideRig& operator=(const SlideRig&) = delete;

  // `slides` copies of `slide`, each to both apps, in MB/s of slide bytes
  // received.
  double mb_per_s(const std::string& slide, int slides) {
    const auto start = Clock::now();
    for (int k = 0; k < slides; ++k) {
      // Streamed as the plain copy is, but paced by the apps: at most
      // kInFlight slides on their way, far below the 32 frames an app may
      // have queued before it is dropped.
      if (k >= kInFlight) wait_for(frames_ + 1 - kInFlight);
      sessions_->send_slide_to_apps(slide);
      ++frames_;
    }
    wait_for(frames_);
    const double seconds = seconds_since(start);
    return static_cast<double>(slide.size()) * slides * 2 / 1e6 / seconds;
  }

 private:
  static constexpr std::size_t kInFlight = 4;

  void wait_for(std::size_t frames) {
    for (auto& app : apps_) {
      if (!app->wait_for_frames(frames)) std::abort();
    }
  }

  TempFolder folder_{"bench-pipe"};
  std::string name_ = (folder_ / "session.sock").string();
  asio::io_context server_io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_ = asio::make_work_guard(server_io_);
  const ManualClock clock_;
  BlockingPool pool_{1};
  std::shared_ptr<agent::session::AppSessions> sessions_ = agent::session::new_app_sessions(clock_);
  agent::core::AppEventQueue events_{server_io_.get_executor()};
  std::thread server_;
  agent::testing::AppThread app_thread_;
  std::vector<std::unique_ptr<agent::testing::ScriptedApp>> apps_;
  std::size_t frames_ = 0;
};

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const auto middle = values.size() / 2;
  return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

int arg(int argc, char** argv, const char* name, int fallback) {
  for (int k = 1; k + 1 < argc; ++k) {
    if (std::strcmp(argv[k], name) == 0) return std::atoi(argv[k + 1]);
  }
  return fallback;
}

}  // namespace
}  // namespace lab::bench

int main(int argc, char** argv) {
  using namespace lab::bench;
  const int iterations = arg(argc, argv, "--iterations", 20000);
  const int slides = arg(argc, argv, "--slides", 100);
  const int rounds = std::max(1, arg(argc, argv, "--rounds", 7));
  std::printf("status written and read:          %8.0f ns/message\n",
              round_trip_ns(lab::protocol::to_session::Status{busy_status()}, iterations));
  std::printf("64-event input written and read:  %8.0f ns/message\n",
              round_trip_ns(lab::protocol::to_session::Input{input_batch()}, std::max(1, iterations / 10)));
  std::printf("one status change to 16 apps:     %8.0f ns\n", fan_out_ns(iterations));
  // Rounds of slides and of the plain copy take turns, so that a spell of
  // load on the machine falls on both; each figure is the median of its
  // rounds, with the spread beside it.
  const std::string slide(1'500'000, 's');
  SlideRig rig;
  std::vector<double> piped;
  std::vector<double> plain;
  for (int round = 0; round < rounds; ++round) {
    piped.push_back(rig.mb_per_s(slide, slides));
    plain.push_back(plain_copy_mb_per_s(slide, slides * 2));
  }
  const auto [piped_low, piped_high] = std::minmax_element(piped.begin(), piped.end());
  const auto [plain_low, plain_high] = std::minmax_element(plain.begin(), plain.end());
  std::printf("1.5 MB slides to two apps:        %8.0f MB/s (median of %d rounds of %d; %.0f to %.0f)\n", median(piped),
              rounds, slides, *piped_low, *piped_high);
  std::printf("plain socket copy, same bytes:    %8.0f MB/s (median of %d rounds of %d; %.0f to %.0f)\n", median(plain),
              rounds, slides * 2, *plain_low, *plain_high);
  std::printf("ratio of the medians:             %8.2f (target at least 0.5)\n", median(piped) / median(plain));
  return 0;
}
