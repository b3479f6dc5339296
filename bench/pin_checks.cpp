// 32 PIN checks started at once through the hub's PIN check limit, on a hub
// from start_hub with its blocking pool, as logins arriving together would
// run them. Prints:
//   - the wall time of the 32 as a ratio to one check alone (4 at a time
//     on enough cores: about 8);
//   - the most checks seen running at once (must be 4);
//   - the peak memory over the idle hub (Linux: VmHWM after resetting it
//     with clear_refs, minus the idle VmRSS).
//
//   lab_bench_pin_checks [--checks N]
//
// Fails (status 1) when a check gives the wrong answer or more or fewer
// than 4 checks ran at once, so a run under CTest doubles as a smoke test.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "base/async/blocking.hpp"
#include "base/log.hpp"
#include "base/temp_folder.hpp"
#include "hub/accounts/pin_check_limit.hpp"
#include "hub/accounts/pin_checks.hpp"
#include "hub/accounts/pin_hash.hpp"
#include "hub/assembly/hub_state.hpp"
#include "hub/assembly/startup.hpp"
#include "hub/core/blocking_threads.hpp"

namespace lab::bench {
namespace {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

// A field of /proc/self/status in KiB ("VmRSS", "VmHWM"); 0 when unknown.
long status_kib(const std::string& field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with(field + ":")) return std::atol(line.c_str() + field.size() + 1);
  }
  return 0;
}

// Makes VmHWM start again from the current RSS.
void reset_peak_rss() {
  std::ofstream("/proc/self/clear_refs") << "5";
}

// Starts `count` checks at once and waits for all; true when every answer
// was `want`.
bool run_checks(asio::io_context& io, hub::assembly::HubState& state, lab::BlockingPool& pool, int count,
                const std::string& pin, const std::string& hash, bool want) {
  int right = 0;
  for (int i = 0; i < count; ++i) {
    asio::co_spawn(io, hub::accounts::check_pin(state.pin_checks, pool, pin, hash),
                   [&right, want](std::exception_ptr failure, bool verified) {
                     if (!failure && verified == want) ++right;
                   });
  }
  io.restart();
  io.run();
  return right == count;
}

int run(int checks) {
  ::setenv("LAB_REPORT_URL", "off", 1);
  log::init(log::Filter{.default_level = log::Level::warn}, false);
  TempFolder folder("lab-bench-pins");
  auto started = hub::assembly::start_hub(hub::core::HubConfig{.data_dir = folder.path()});
  if (!started) {
    std::fprintf(stderr, "the hub did not start: %s\n", started.error().describe().c_str());
    return 1;
  }
  hub::assembly::HubState& state = **started;
  lab::BlockingPool pool(hub::core::kBlockingThreads);
  asio::io_context io;
  const std::string pin = "2468-bench";
  const std::string hash = hub::accounts::make_pin_hash(pin);

  // The idle hub (start_hub has made its dummy hash), before any check.
  const long idle_kib = status_kib("VmRSS");
  reset_peak_rss();
  hub::accounts::reset_argon2_peak_running();

  // One check alone: the best of three, after a round that warms every pool
  // thread (its first Argon2 run pays for mapping its memory).
  bool ok = run_checks(io, state, pool, 2 * static_cast<int>(hub::core::kBlockingThreads), pin, hash, true);
  double one = 1e9;
  for (int i = 0; i < 3; ++i) {
    const auto one_start = Clock::now();
    ok = run_checks(io, state, pool, 1, "wrong-pin", hash, false) && ok;
    one = std::min(one, std::chrono::duration<double>(Clock::now() - one_start).count());
  }

  // All at once: the best of three rounds.
  double all = 1e9;
  for (int round = 0; round < 3; ++round) {
    const auto all_start = Clock::now();
    ok = run_checks(io, state, pool, checks, pin, hash, true) && ok;
    all = std::min(all, std::chrono::duration<double>(Clock::now() - all_start).count());
  }
  const long peak_kib = status_kib("VmHWM");
  const auto at_once = hub::accounts::argon2_peak_running();

  std::printf("pin checks: %d at once through a limit of %zu, pool of %zu threads\n", checks,
              hub::accounts::kPinCheckPermits, hub::core::kBlockingThreads);
  std::printf("  one check alone      %8.1f ms (best of 3)\n", one * 1e3);
  std::printf("  %d checks at once    %8.1f ms (best of 3) = %.2f x one check\n", checks, all * 1e3, all / one);
  std::printf("  most running at once %8llu\n", static_cast<unsigned long long>(at_once));
  std::printf("  idle hub RSS         %8.1f MiB\n", idle_kib / 1024.0);
  std::printf("  peak RSS over idle   %8.1f MiB\n", (peak_kib - idle_kib) / 1024.0);
  if (!ok) std::fprintf(stderr, "a check gave the wrong answer\n");
  if (at_once != hub::accounts::kPinCheckPermits) {
    std::fprintf(stderr, "%llu checks ran at once, not %zu\n", static_cast<unsigned long long>(at_once),
                 hub::accounts::kPinCheckPermits);
    ok = false;
  }
  return ok ? 0 : 1;
}

}  // namespace
}  // namespace lab::bench

int main(int argc, char** argv) {
  int checks = 32;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--checks" && i + 1 < argc) {
      checks = std::atoi(argv[++i]);
    } else {
      std::fprintf(stderr, "usage: %s [--checks N]\n", argv[0]);
      return 2;
    }
  }
  if (checks < 1) checks = 1;
  return lab::bench::run(checks);
}
