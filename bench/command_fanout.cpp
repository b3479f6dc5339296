// How long a teacher waits for a command's answer as the lab grows: a lock
// sent to 60 and to 500 test agents that acknowledge at once, over loopback
// TLS, through the hub's command engine. Prints p50 and p99 of the time from
// the start of a command to its result, over repeated commands.
//
//   lab_bench_command_fanout [--agents 60,500] [--commands N]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "base/log.hpp"
#include "hub/assembly/hub_state.hpp"
#include "hub/pcs/commands.hpp"
#include "hub/testing/hub_fixture.hpp"

namespace {

namespace asio = boost::asio;
namespace hub = lab::hub;
namespace pr = lab::protocol;
using hub::testing::AckPolicy;
using hub::testing::AgentIdentity;
using hub::testing::TestAgent;
using hub::testing::TestHub;
using hub::testing::TestHubOptions;
using namespace std::chrono_literals;

// One PC: connects and says hello like a real PC (a connect the hub drops
// while it is busy with other handshakes is tried again after a short
// random pause, until `give_up`), then acknowledges every command at once,
// until its runtime stops. Its waits never time out between commands: a
// read given up half-way would spoil the connection.
asio::awaitable<void> serve_pc(asio::any_io_executor executor, std::string address, AgentIdentity identity,
                               std::uint32_t seed, std::chrono::steady_clock::time_point give_up,
                               std::shared_ptr<std::atomic<std::size_t>> ready) {
  std::mt19937 random(seed);
  auto joining = hub::testing::join_hub(executor, address, identity,
                                        [give_up] { return std::chrono::steady_clock::now() < give_up; }, random,
                                        {.hello_within = 30s});
  auto joined = co_await std::move(joining);
  if (!joined.agent) co_return;
  TestAgent agent = std::move(*joined.agent);
  ++*ready;
  for (;;) {
    auto answering = agent.answer_command(AckPolicy{}, 3600s);
    auto answered = co_await std::move(answering);
    if (!answered) co_return;
  }
}

double percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  const auto index = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
  return values[std::min(index, values.size() - 1)];
}

bool run(std::size_t count, int commands) {
  // Hundreds of TLS handshakes at once on a loaded machine may take longer
  // than a PC's usual 10 s to say hello.
  TestHubOptions options{.threads = 2};
  options.config.hello_deadline = 120s;
  TestHub hub(std::move(options));
  std::vector<AgentIdentity> identities;
  for (std::size_t k = 0; k < count; ++k) identities.push_back(hub.enrolled("PC-" + std::to_string(k)));

  asio::io_context io;
  auto ready = std::make_shared<std::atomic<std::size_t>>(0);
  const auto deadline = std::chrono::steady_clock::now() + 120s;
  std::uint32_t seed = 1;
  for (auto& identity : identities) {
    asio::co_spawn(io, serve_pc(io.get_executor(), hub.agent_address(), std::move(identity), seed++, deadline, ready),
                   asio::detached);
  }
  std::thread pcs([&io] { io.run(); });
  while (*ready < count && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
  // A PC's welcome leaves before the hub counts it online: wait for the
  // hub's own view as well.
  auto online = [&] {
    return hub.state().devices.read([](const hub::core::DeviceTable& table) {
      return static_cast<std::size_t>(std::count_if(table.begin(), table.end(), [](const auto& entry) {
        return entry.second.pc_view.presence == pr::Presence::online;
      }));
    });
  };
  while (*ready == count && online() < count && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(10ms);
  bool ok = *ready == count && online() == count;
  if (!ok) std::fprintf(stderr, "only %zu of %zu PCs came online\n", std::min(ready->load(), online()), count);

  std::vector<double> waits;
  for (int k = 0; ok && k < commands; ++k) {
    const auto start = std::chrono::steady_clock::now();
    auto running = hub::pcs::run_pc_command(hub.state().command_parts(hub.pool()), "r" + std::to_string(k), {},
                                            pr::action::Lock{.message = "Eyes front"}, "Ann (teacher)");
    const pr::CommandResult result = asio::co_spawn(hub.executor(), std::move(running), asio::use_future).get();
    waits.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    if (result.ok != count) {
      std::fprintf(stderr, "command %d: %u of %zu PCs acknowledged\n", k, result.ok, count);
      ok = false;
    }
  }
  io.stop();
  pcs.join();
  if (!ok) return false;
  std::printf("%zu PCs, %d commands: p50 %.1f ms, p99 %.1f ms\n", count, commands, percentile(waits, 0.5),
              percentile(waits, 0.99));
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::size_t> counts{60, 500};
  int commands = 50;
  for (int k = 1; k + 1 < argc; ++k) {
    const std::string flag = argv[k];
    if (flag == "--commands") commands = std::max(1, std::atoi(argv[k + 1]));
    if (flag == "--agents") {
      counts.clear();
      std::stringstream list(argv[k + 1]);
      for (std::string item; std::getline(list, item, ',');) counts.push_back(std::stoul(item));
    }
  }
  lab::log::init(*lab::log::parse_filter("warn"), false);
  for (const std::size_t count : counts) {
    if (!run(count, commands)) return 1;
  }
  return 0;
}
