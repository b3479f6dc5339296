// How the hub's event fan-out scales with the number of consoles: `device`
// events sent through the hub-wide broadcast at a steady rate for a fixed
// time, to 1, 50 and 200 logged-in consoles on loopback. Prints the events
// delivered per second over all consoles, as a ratio to one console, and
// how many lag snapshots the consoles got in place of the events they fell
// behind on (a console more than 256 events behind gets one).
//
//   lab_bench_console_fanout [--milliseconds T] [--rate EVENTS_PER_SECOND] [--consoles 1,50,200]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "hub/assembly/hub_state.hpp"
#include "hub/core/events.hpp"
#include "hub/testing/console_crowd.hpp"
#include "hub/testing/hub_fixture.hpp"
#include "list_argument.hpp"
#include "protocol/console.hpp"

namespace {

namespace pr = lab::protocol;
using lab::hub::testing::ConsoleCrowd;
using lab::hub::testing::TestHub;
using lab::hub::testing::TestHubOptions;
using Clock = std::chrono::steady_clock;

// A PC as a busy lab reports it.
pr::ConsoleEvent device_event(std::uint64_t n) {
  pr::DeviceView view;
  view.id = "pc-" + std::to_string(n % 30);
  view.hostname = "LAB1-" + std::to_string(n % 30);
  view.os = "Linux 6.1";
  view.agent_version = "0.1.10";
  view.presence = pr::Presence::online;
  view.user = "student" + std::to_string(n % 30);
  view.app = "Text editor";
  view.cpu_percent = static_cast<float>(n % 100);
  view.mem_used_mb = 2048;
  view.mem_total_mb = 8192;
  view.student_app = true;
  view.last_seen = 1'700'000'000'000 + n;
  view.hardware = pr::Hardware{.maker = "Northwind", .model = "Desk 400", .serial = std::nullopt};
  return pr::ev::Device{.device = std::move(view)};
}

struct Run {
  std::size_t consoles = 0;
  double delivered_per_second = 0;
  std::uint64_t delivered = 0;
  std::uint64_t lag_snapshots = 0;
};

std::optional<Run> run(std::size_t consoles, std::chrono::milliseconds span, std::uint64_t rate) {
  TestHub hub(TestHubOptions{.threads = 4});
  hub.add_account("Ann", pr::Role::teacher);
  // One login for every console: resume does no PIN check.
  const std::string token = hub.state().sessions.create("Ann", pr::Role::teacher, hub.clock().wall_ms());
  auto crowd = ConsoleCrowd::connect("127.0.0.1", hub.console_port(), consoles);
  if (!crowd) return std::nullopt;
  crowd->send_to_all(pr::serialize_console_message(pr::msg::Resume{.request_id = "r", .token = token}));
  if (!crowd->wait_for("class", consoles, std::chrono::seconds(30))) return std::nullopt;
  const std::uint64_t snapshots_at_login = crowd->received("snapshot");

  // Events go out in small batches, each at its time on a steady schedule.
  const auto start = Clock::now();
  const std::uint64_t total = rate * static_cast<std::uint64_t>(span.count()) / 1000;
  constexpr std::uint64_t kBatch = 20;
  for (std::uint64_t n = 0; n < total; ++n) {
    if (n % kBatch == 0) {
      std::this_thread::sleep_until(start + std::chrono::microseconds(n * 1'000'000 / rate));
    }
    lab::hub::core::broadcast_to_consoles(hub.state().events, device_event(n));
  }
  const auto last = crowd->wait_quiet(std::chrono::milliseconds(500));
  const double seconds = std::chrono::duration<double>(last - start).count();
  Run result{.consoles = consoles};
  result.delivered = crowd->received("device");
  result.delivered_per_second = seconds > 0 ? static_cast<double>(result.delivered) / seconds : 0;
  result.lag_snapshots = crowd->received("snapshot") - snapshots_at_login;
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  std::chrono::milliseconds span{3'000};
  std::uint64_t rate = 10'000;
  std::vector<std::size_t> sizes = {1, 50, 200};
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--milliseconds") == 0)
      span = std::chrono::milliseconds(std::strtoull(argv[i + 1], nullptr, 10));
    if (std::strcmp(argv[i], "--rate") == 0) rate = std::max<std::uint64_t>(1, std::strtoull(argv[i + 1], nullptr, 10));
    if (std::strcmp(argv[i], "--consoles") == 0) sizes = lab::bench::parse_list(argv[i + 1]);
  }
  std::printf("device events at %llu per second for %lld ms through the hub-wide broadcast (256 held)\n",
              static_cast<unsigned long long>(rate), static_cast<long long>(span.count()));
  std::printf("%9s %18s %9s %18s %14s %14s\n", "consoles", "delivered/s", "ratio", "per console/s", "delivered",
              "lag snapshots");
  double one = 0;
  for (std::size_t consoles : sizes) {
    auto result = run(consoles, span, rate);
    if (!result) {
      std::printf("%9zu  could not connect and log in every console\n", consoles);
      return 1;
    }
    if (one == 0) one = result->delivered_per_second;
    std::printf("%9zu %18.0f %9.2f %18.0f %14llu %14llu\n", consoles, result->delivered_per_second,
                one > 0 ? result->delivered_per_second / one : 0.0,
                result->delivered_per_second / static_cast<double>(consoles),
                static_cast<unsigned long long>(result->delivered),
                static_cast<unsigned long long>(result->lag_snapshots));
  }
  return 0;
}
