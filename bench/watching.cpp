// Watching 500 PCs from 4 consoles that show the same grid during a class:
//   - the relay's per-picture test (is this PC in the console's effective
//     watch set?), in ns per test;
//   - the re-planning of a `watch` of 500 PCs from one of the consoles, in
//     µs per re-plan: the same grid again, and the grid moved by one PC.
//
//   lab_bench_watching [--iterations N]
//
// Fails (status 1) when a test gives the wrong answer or a re-plan asks a PC
// for something it should not, so a run under CTest doubles as a smoke test.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/log.hpp"
#include "hub/assembly/hub_state.hpp"
#include "hub/assembly/startup.hpp"
#include "hub/classes/watching_requests.hpp"
#include "hub/pcs/device_records.hpp"

namespace lab::bench {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kPcs = 500;
constexpr std::uint64_t kConsoles = 4;

std::string pc(int k) {
  return "PC-" + std::to_string(k);
}

double since_ns(Clock::time_point start) {
  return std::chrono::duration<double, std::nano>(Clock::now() - start).count();
}

int run(int iterations) {
  auto started = hub::assembly::start_hub(hub::core::HubConfig{});
  if (!started) {
    std::fprintf(stderr, "the hub did not start: %s\n", started.error().describe().c_str());
    return 1;
  }
  hub::assembly::HubState& state = **started;
  state.devices.write([](hub::core::DeviceTable& table) {
    for (int k = 0; k <= kPcs; ++k) {
      hub::core::DeviceRecord record;
      record.pc_view.id = pc(k);
      record.pc_view.hostname = "host-" + pc(k);
      (void)hub::pcs::put_device(table, pc(k), std::move(record));
    }
  });
  std::vector<std::string> grid;
  std::vector<std::string> moved;
  for (int k = 0; k < kPcs; ++k) grid.push_back(pc(k));
  for (int k = 1; k <= kPcs; ++k) moved.push_back(pc(k));
  state.watching.set_class_running(true);
  const auto parts = state.watch_parts();
  for (std::uint64_t console = 1; console <= kConsoles; ++console)
    (void)hub::classes::handle_watch(parts, console, false, "Ben (teacher)", grid);

  // The relay's test, for every PC of the grid and one outside it.
  std::vector<std::string> ids;
  for (int k = 0; k <= kPcs; ++k) ids.push_back(pc(k));
  std::size_t seen = 0;
  std::size_t tests = 0;
  auto start = Clock::now();
  for (int i = 0; i < iterations * 100; ++i) {
    for (std::uint64_t console = 1; console <= kConsoles; ++console) {
      for (const auto& id : ids) {
        seen += state.watching.sees(console, id) ? 1 : 0;
        ++tests;
      }
    }
  }
  const double test_ns = since_ns(start) / static_cast<double>(tests);
  if (seen != tests / (kPcs + 1) * kPcs) {
    std::fprintf(stderr, "the relay's test saw %zu of %zu\n", seen, tests);
    return 1;
  }

  double same_ns = 0;
  double moved_ns = 0;
  for (int i = 0; i < iterations * 10; ++i) {
    start = Clock::now();
    (void)hub::classes::handle_watch(parts, 1, false, "Ben (teacher)", grid);
    same_ns += since_ns(start);
    start = Clock::now();
    (void)hub::classes::handle_watch(parts, 1, false, "Ben (teacher)", moved);
    moved_ns += since_ns(start);
    (void)hub::classes::handle_watch(parts, 1, false, "Ben (teacher)", grid);
  }
  const double replans = iterations * 10.0;
  // PC-500 is watched by nobody now, PC-0 by the three other consoles.
  auto requests = state.watching.with([&](hub::core::WatchState& watching) {
    return std::pair(hub::core::watch_settings_compute(state.config, watching, pc(0)),
                     hub::core::watch_settings_compute(state.config, watching, pc(kPcs)));
  });
  if (!requests.first || requests.second) {
    std::fprintf(stderr, "the re-plan left the wrong requests\n");
    return 1;
  }
  std::printf("relay membership test: %.1f ns per test (%d PCs, %llu consoles)\n", test_ns, kPcs,
              static_cast<unsigned long long>(kConsoles));
  std::printf("replan_watching, watch of %d PCs, same grid: %.1f us per re-plan\n", kPcs, same_ns / replans / 1000);
  std::printf("replan_watching, watch of %d PCs, grid moved by one: %.1f us per re-plan\n", kPcs,
              moved_ns / replans / 1000);
  return 0;
}

}  // namespace
}  // namespace lab::bench

int main(int argc, char** argv) {
  int iterations = 20;
  for (int k = 1; k + 1 < argc; k += 2) {
    if (std::strcmp(argv[k], "--iterations") == 0) iterations = std::max(1, std::atoi(argv[k + 1]));
  }
  lab::log::init(*lab::log::parse_filter("warn"), false);
  return lab::bench::run(iterations);
}
