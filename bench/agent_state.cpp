// What the agent's state work costs on the PC. The hosts-file rewrite of a
// block_sites: render_hosts_file over a 1 MB hosts file with 50 sites, beside
// only splitting the same bytes into lines (the least any rewrite must do).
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

namespace lab::bench {
namespace {

using SteadyClock = std::chrono::steady_clock;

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

int run(int iterations) {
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

}  // namespace
}  // namespace lab::bench

int main(int argc, char** argv) {
  int iterations = 50;
  for (int k = 1; k + 1 < argc; ++k) {
    if (std::string(argv[k]) == "--iterations") iterations = std::max(1, std::atoi(argv[k + 1]));
  }
  return lab::bench::run(iterations);
}
