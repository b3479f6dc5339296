// What the agent's state work costs on the PC. The hosts-file rewrite of a
// block_sites: render_hosts_file over a 1 MB hosts file with 50 sites, beside
// only splitting the same bytes into lines (the least any rewrite must do).
// The state report the hub link builds every heartbeat: two student apps
// connected on the real socket, a console user, and the CPU and memory
// figures read from /proc on every call, in µs per call.
//
//   lab_bench_agent_state [--iterations N]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "agent/pc/web_rules.hpp"
#include "agent/testing/pc_rig.hpp"
#include "platform/sys_info.hpp"

namespace lab::bench {
namespace {

using SteadyClock = std::chrono::steady_clock;
using Clock = SteadyClock;

// A hosts file of about 1 MB: an ad-blocking list's kind of file, with an
// old section in the middle of it.
std::string big_hosts_file() {
  std::string text = "127.0.0.1 localhost\n::1 localhost ip6-localhost\n";
  for (unsigned k = 0; text.size() < 1'000'000; ++k) {
    text += "0.0.0.0 tracker-" + std::to_string(k) + ".example.net\n";
    if (k == 20'000) {
      text += "\n" + std::string(agent::pc::kHostsSectionStart) + "\n0.0.0.0 old.example\n" +
              std::string(agent::pc::kHostsSectionEnd) + "\n";
    }
  }
  return text;
}

template <class Fn>
double best_seconds(int iterations, Fn&& fn) {
  double best = 1e30;
  for (int round = 0; round < 3; ++round) {
    const auto start = SteadyClock::now();
    for (int i = 0; i < iterations; ++i) fn();
    best = std::min(best, std::chrono::duration<double>(SteadyClock::now() - start).count());
  }
  return best;
}

int hosts_run(int iterations) {
  const auto hosts = big_hosts_file();
  std::vector<std::string> sites;
  for (int k = 0; k < 50; ++k) sites.push_back("site" + std::to_string(k) + ".example.org");

  std::size_t sink = 0;
  const double render = best_seconds(iterations, [&] { sink += agent::pc::render_hosts_file(hosts, sites).size(); });
  const double split = best_seconds(iterations, [&] {
    std::vector<std::string_view> lines;
    std::string_view rest = hosts;
    while (!rest.empty()) {
      const auto end = rest.find('\n');
      lines.push_back(rest.substr(0, end));
      rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    }
    sink += lines.size();
  });
  if (sink == 0) return 1;
  std::printf("render_hosts_file: %zu-byte hosts file, 50 sites, %d rounds (best of 3)\n", hosts.size(), iterations);
  std::printf("render %8.0f us/call   split into lines %8.0f us/call   ratio %.2f\n", render * 1e6 / iterations,
              split * 1e6 / iterations, render / split);
  return 0;
}

// The state report with two apps, as the hub link builds it.
int report_run(int iterations) {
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
  int iterations = 50;
  for (int k = 1; k + 1 < argc; ++k) {
    if (std::string(argv[k]) == "--iterations") iterations = std::max(1, std::atoi(argv[k + 1]));
  }
  const int hosts = lab::bench::hosts_run(iterations);
  const int report = lab::bench::report_run(iterations * 40);
  return hosts != 0 ? hosts : report;
}
