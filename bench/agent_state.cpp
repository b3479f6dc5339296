// The PC's state report as the hub link builds it every heartbeat: two
// student apps connected on the real socket, a console user, and the
// CPU and memory figures read from /proc on every call; in µs per call.
//
//   lab_bench_agent_state [--iterations N]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "agent/testing/pc_rig.hpp"
#include "platform/sys_info.hpp"

namespace lab::bench {
namespace {

using Clock = std::chrono::steady_clock;

int run(int iterations) {
  agent::testing::PcRig rig({.sampler = platform::make_sys_info()});
  rig.desktop_->set_console(agent::testing::FakeSessionProvider::console("alice", agent::testing::PcRig::my_uid()));
  auto first = rig.app();
  auto second = rig.app(protocol::from_session::Hello{.version = "1"});
  if (!first || !second) {
    std::fprintf(stderr, "the scripted apps could not connect\n");
    return 1;
  }
  // Every call is made on the rig's thread, as the hub link does; the
  // hand-over is measured alone and taken off.
  const auto handing = Clock::now();
  for (int k = 0; k < iterations; ++k) rig.on_io([] { return 0; });
  const auto hand_over = Clock::now() - handing;
  std::size_t apps_seen = 0;
  const auto start = Clock::now();
  for (int k = 0; k < iterations; ++k) apps_seen += rig.state().student_app ? 1 : 0;
  const auto spent = Clock::now() - start - hand_over;
  const double micros = std::chrono::duration<double, std::micro>(spent).count() / iterations;
  std::printf("build_agent_state with two apps and /proc: %.1f µs per call (%d calls, target under 1000)\n", micros,
              iterations);
  return apps_seen == static_cast<std::size_t>(iterations) ? 0 : 1;
}

}  // namespace
}  // namespace lab::bench

int main(int argc, char** argv) {
  int iterations = 2000;
  for (int k = 1; k + 1 < argc; ++k) {
    if (std::strcmp(argv[k], "--iterations") == 0) iterations = std::max(1, std::atoi(argv[k + 1]));
  }
  return lab::bench::run(iterations);
}
