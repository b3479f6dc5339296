// What online PCs cost the real tutorbay: test agents enrolled into its
// hub.db say hello on "/agent", then send state reports back to back (the
// heartbeat compressed), with 0 and 2 consoles logged in that receive a
// `device` event for every report. Prints, per number of PCs and consoles,
// the hub's CPU time per state report (from /proc, the hub's process only)
// and the hub's resident memory per online PC.
//
//   lab_bench_agent_sessions --tutorbay PATH [--agents 100,500] [--consoles 0,2] [--reports 20]
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "base/log.hpp"
#include "hub/testing/clients.hpp"
#include "hub/testing/console_client.hpp"
#include "hub/testing/console_crowd.hpp"
#include "hub/testing/test_agent.hpp"
#include "hub/testing/tutorbay_process.hpp"
#include "list_argument.hpp"
#include "pc_crowd.hpp"
#include "protocol/console.hpp"

namespace lab::bench {
namespace {

namespace asio = boost::asio;
namespace pr = protocol;
using hub::testing::AgentIdentity;
using hub::testing::ConsoleCrowd;
using hub::testing::TestAgent;
using hub::testing::Tutorbay;
using SteadyClock = std::chrono::steady_clock;

constexpr std::string_view kPin = "246810";

std::uint64_t now_ms() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count());
}

// The process's CPU time so far (user and system), in seconds.
std::optional<double> cpu_seconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The fields after the command's closing parenthesis: state is field 3,
  // utime field 14 and stime field 15.
  const auto close = text.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  unsigned long long utime = 0;
  unsigned long long stime = 0;
  for (int number = 3; number <= 15 && fields >> field; ++number) {
    if (number == 14) utime = std::strtoull(field.c_str(), nullptr, 10);
    if (number == 15) stime = std::strtoull(field.c_str(), nullptr, 10);
  }
  return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// The process's resident memory, in KiB.
std::optional<long> resident_kib(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("VmRSS:")) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return std::nullopt;
}

// Waits until the process's CPU time stops growing for `quiet`; its CPU
// time then.
double settled_cpu(pid_t pid, std::chrono::milliseconds quiet = std::chrono::milliseconds(300)) {
  double last = cpu_seconds(pid).value_or(0);
  auto since = SteadyClock::now();
  const auto give_up = SteadyClock::now() + std::chrono::seconds(60);
  while (SteadyClock::now() - since < quiet && SteadyClock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const double now = cpu_seconds(pid).value_or(last);
    if (now > last) {
      last = now;
      since = SteadyClock::now();
    }
  }
  return last;
}

// True once the hub answers "/health": its listeners are bound before the
// lab CA is ready.
bool serving(const Tutorbay& hub) {
  const auto deadline = SteadyClock::now() + std::chrono::seconds(30);
  while (SteadyClock::now() < deadline) {
    auto health = hub::testing::http_request("127.0.0.1", hub.console_port(), "/health");
    if (health && health->status == 200) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

// Every PC sends `reports` state reports; false when a send failed. Each
// message and each awaitable is a named value: gcc 12 destroys temporaries
// inside a co_await expression twice.
asio::awaitable<bool> send_reports(std::vector<TestAgent>& agents, int reports) {
  for (int round = 0; round < reports; ++round) {
    for (std::size_t k = 0; k < agents.size(); ++k) {
      const pr::AgentMessage report = hub::testing::heartbeat("student" + std::to_string(k % 7));
      auto sending = agents[k].send(report);
      auto sent = co_await std::move(sending);
      if (!sent) co_return false;
    }
  }
  co_return true;
}

struct Options {
  std::string tutorbay;
  std::vector<std::size_t> agents = {100, 500};
  std::vector<std::size_t> consoles = {0, 2};
  int reports = 20;
};

int fail(const char* what, const Tutorbay& hub) {
  std::fprintf(stderr, "%s\n%s", what, hub.log().c_str());
  return 1;
}

int run_one(const Options& options, std::size_t count) {
  Tutorbay hub(options.tutorbay);
  if (!hub.ready() || !serving(hub)) return fail("tutorbay did not start", hub);
  const pid_t pid = hub.child()->pid();
  auto lab = hub::testing::TestLab::from_data_folder(hub.hub_dir());
  if (!lab) return fail("could not read the lab CA", hub);
  auto admin = hub::testing::ConsoleClient::connect("127.0.0.1", hub.console_port());
  auto setup = admin->setup("Ann", std::string(kPin), "Bench lab");
  if (!setup || !setup->ok || !setup->token) return fail("setup failed", hub);
  // Only the crowds below listen; their consoles resume this login.
  admin.reset();

  std::vector<AgentIdentity> identities;
  for (std::size_t k = 0; k < count; ++k) {
    auto identity = lab->identity("PC-" + std::to_string(k));
    if (!identity) return fail("could not make a test PC", hub);
    // Issued now: no PC is asked to renew.
    if (!hub::testing::enrol(hub.hub_dir(), *identity, now_ms())) return fail("could not enrol a test PC", hub);
    identities.push_back(std::move(*identity));
  }

  (void)settled_cpu(pid);
  const long memory_before = resident_kib(pid).value_or(0);
  PcCrowd pcs;
  if (!pcs.connect("127.0.0.1:" + std::to_string(hub.agent_port()), identities)) {
    return fail("a test PC could not come online", hub);
  }
  (void)settled_cpu(pid);
  const long memory_after = resident_kib(pid).value_or(0);
  std::printf("%6zu PCs online: hub memory %+.1f KiB per PC (%ld KiB resident in all)\n", count,
              static_cast<double>(memory_after - memory_before) / static_cast<double>(count), memory_after);

  for (std::size_t consoles : options.consoles) {
    // The crowd of this row: `consoles` logged in with the admin's token.
    std::unique_ptr<ConsoleCrowd> crowd;
    if (consoles > 0) {
      crowd = ConsoleCrowd::connect("127.0.0.1", hub.console_port(), consoles);
      if (!crowd) return fail("the consoles could not connect", hub);
      crowd->send_to_all(pr::serialize_console_message(pr::msg::Resume{.request_id = "r", .token = *setup->token}));
      if (!crowd->wait_for("usage", consoles, std::chrono::seconds(30)))
        return fail("the consoles did not log in", hub);
    }
    const double cpu_before = settled_cpu(pid);
    const std::uint64_t snapshots_before = crowd ? crowd->received("snapshot") : 0;
    if (!pcs.run(send_reports(pcs.agents(), options.reports))) return fail("a state report could not be sent", hub);
    const auto reports = static_cast<std::uint64_t>(count) * static_cast<std::uint64_t>(options.reports);
    // A console that falls 256 events behind gets a snapshot in place of
    // the events it missed: count both.
    if (crowd) (void)crowd->wait_quiet(std::chrono::milliseconds(1'000));
    const double cpu_after = settled_cpu(pid);
    std::printf("%6zu PCs, %zu console(s): %8.1f us of hub CPU per state report (%llu reports", count, consoles,
                (cpu_after - cpu_before) * 1e6 / static_cast<double>(reports),
                static_cast<unsigned long long>(reports));
    if (crowd) {
      std::printf("; %llu device events and %llu lag snapshots delivered",
                  static_cast<unsigned long long>(crowd->received("device")),
                  static_cast<unsigned long long>(crowd->received("snapshot") - snapshots_before));
    }
    std::printf(")\n");
  }
  return 0;
}

}  // namespace
}  // namespace lab::bench

int main(int argc, char** argv) {
  lab::bench::Options options;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--tutorbay") == 0) options.tutorbay = argv[i + 1];
    if (std::strcmp(argv[i], "--agents") == 0) options.agents = lab::bench::parse_list(argv[i + 1]);
    if (std::strcmp(argv[i], "--consoles") == 0) options.consoles = lab::bench::parse_list(argv[i + 1]);
    if (std::strcmp(argv[i], "--reports") == 0) options.reports = std::max(1, std::atoi(argv[i + 1]));
  }
  if (options.tutorbay.empty()) {
    std::fprintf(stderr,
                 "usage: lab_bench_agent_sessions --tutorbay PATH [--agents 100,500] [--consoles 0,2] "
                 "[--reports 20]\n");
    return 2;
  }
  lab::log::init(*lab::log::parse_filter("warn"), false);
  for (std::size_t count : options.agents) {
    if (int failed = lab::bench::run_one(options, count); failed != 0) return failed;
  }
  return 0;
}
