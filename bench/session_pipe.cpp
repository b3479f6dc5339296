// The session pipe between the agent and its student apps: a status and an
// input batch of 64 events written and read, in ns per message; one status
// change fanned out to 16 apps, in ns; and 1.5 MB slides sent through the
// real server to two scripted apps over the socket, in MB/s and as a ratio
// to a plain socket copy of the same bytes in the same run.
//
//   lab_bench_session_pipe [--iterations N] [--slides N]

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

double slides_mb_per_s(const std::string& slide, int slides) {
  TempFolder folder("bench-pipe");
  const auto name = (folder / "session.sock").string();
  asio::io_context io;
  auto work = asio::make_work_guard(io);
  const ManualClock clock;
  BlockingPool pool(1);
  auto sessions = agent::session::new_app_sessions(clock);
  agent::core::AppEventQueue events(io.get_executor());
  asio::co_spawn(
      io,
      serve(name,
            agent::session::SessionPipeParts{.sessions = sessions, .events = events, .clock = clock, .pool = pool}),
      asio::detached);
  std::thread runner([&] { io.run(); });
  std::vector<std::unique_ptr<agent::testing::ScriptedApp>> apps;
  for (int k = 0; k < 2; ++k) {
    std::unique_ptr<agent::testing::ScriptedApp> app;
    for (int attempt = 0; attempt < 100 && !app; ++attempt) {
      auto connected = agent::testing::ScriptedApp::connect(io.get_executor(), name);
      if (connected) {
        app = std::move(*connected);
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    }
    if (!app || !app->say_hello() || !app->wait_for_frames(2)) std::abort();
    app->forget_slide_bytes();
    apps.push_back(std::move(app));
  }
  sessions->set_status_presenting(PresentMode::full_screen);
  for (auto& app : apps) app->wait_for_frames(3);
  const auto start = Clock::now();
  for (int k = 0; k < slides; ++k) {
    sessions->send_slide_to_apps(slide);
    // Paced by the apps, as the hub link is by the hub: a slide at a time.
    for (auto& app : apps) {
      if (!app->wait_for_frames(static_cast<std::size_t>(4 + k))) std::abort();
    }
  }
  const double seconds = seconds_since(start);
  apps.clear();
  work.reset();
  io.stop();
  runner.join();
  return static_cast<double>(slide.size()) * slides * 2 / 1e6 / seconds;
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
  const int slides = arg(argc, argv, "--slides", 40);
  std::printf("status written and read:          %8.0f ns/message\n",
              round_trip_ns(lab::protocol::to_session::Status{busy_status()}, iterations));
  std::printf("64-event input written and read:  %8.0f ns/message\n",
              round_trip_ns(lab::protocol::to_session::Input{input_batch()}, std::max(1, iterations / 10)));
  std::printf("one status change to 16 apps:     %8.0f ns\n", fan_out_ns(iterations));
  const std::string slide(1'500'000, 's');
  const double piped = slides_mb_per_s(slide, slides);
  const double plain = plain_copy_mb_per_s(slide, slides * 2);
  std::printf("1.5 MB slides to two apps:        %8.0f MB/s\n", piped);
  std::printf("plain socket copy, same bytes:    %8.0f MB/s\n", plain);
  std::printf("ratio:                            %8.2f (target at least 0.5)\n", piped / plain);
  return 0;
}
