#include "hub/embed/program.hpp"

#include <malloc.h>
#include <sys/resource.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fstream>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <CLI/CLI.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

#include "base/async/blocking.hpp"
#include "base/async/stop_signal.hpp"
#include "base/log.hpp"
#include "base/task.hpp"
#include "hub/core/blocking_threads.hpp"
#include "hub/core/config.hpp"
#include "hub/embed/launch.hpp"

namespace lab::hub::embed {
namespace {

namespace asio = boost::asio;
const log::Logger kLog{"tutorbay_lib"};
const log::Logger kTaskLog{"lab_hub"};
using core::HubEnvironment;
using ::lab::StopSignal;

// How long the hub may take to wind down after a stop signal before the
// runtime is stopped under it.
constexpr std::chrono::milliseconds kStopGrace{700};
constexpr int kRuntimeThreads = 4;
// Blocks from this size on are mapped on their own and unmapped when freed.
constexpr int kMapBlocksFrom = 128 * 1024;
// The exit status of a command line that does not read.
constexpr int kUsageError = 2;

std::string signal_name(int signal_number) {
  switch (signal_number) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
  }
  return "signal " + std::to_string(signal_number);
}

// The most open files a process may be allowed: the hard limit, or the
// kernel's ceiling when the hard limit is "unlimited" (a soft limit above
// that ceiling is refused).
rlim_t open_files_ceiling(rlim_t hard) {
  if (hard != RLIM_INFINITY) return hard;
  std::ifstream in("/proc/sys/fs/nr_open");
  rlim_t ceiling = 0;
  if (in >> ceiling && ceiling > 0) return ceiling;
  return 1024 * 1024;
}

// Every connection of both listeners takes a descriptor of this one process,
// and a desktop's usual soft limit of 1,024 is soon used up: the soft limit
// is raised to the hard one.
void raise_open_files_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) {
    kLog.warn("open files limit not read: {}", std::strerror(errno));
    return;
  }
  const rlim_t soft = limit.rlim_cur;
  const rlim_t ceiling = open_files_ceiling(limit.rlim_max);
  if (soft >= ceiling) {
    kLog.info("open files limit: soft {} is the hard limit {}", soft, limit.rlim_max);
    return;
  }
  limit.rlim_cur = ceiling;
  if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) {
    kLog.warn("open files limit: soft {} not raised to the hard limit {}: {}", soft, ceiling, std::strerror(errno));
    return;
  }
  kLog.info("open files limit: soft {} raised to the hard limit {}", soft, ceiling);
}

}  // namespace

std::optional<int> read_program_arguments(int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
  CLI::App app{
      "tutorbay, the teacher's console with the lab's hub inside it. Its settings come from the environment: "
      "LAB_HUB_BIND, LAB_AGENT_BIND, LAB_REPORT_URL and LAB_LOG.",
      "tutorbay"};
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    out << app.help();
    return 0;
  } catch (const CLI::ParseError& e) {
    err << "tutorbay: " << e.what() << "\n" << app.help();
    return kUsageError;
  }
  return std::nullopt;
}

int run_console_program(std::optional<std::filesystem::path> data_dir) {
  // A fixed threshold for mapping large blocks on their own. glibc's default
  // one rises to the largest mapped block freed (a PC list of a full lab is
  // hundreds of KiB), after which such blocks come from the heaps of the
  // runtime threads and their pages stay with the hub: with a lab of 1,000
  // PCs, tens of MB.
  (void)mallopt(M_MMAP_THRESHOLD, kMapBlocksFrom);
  raise_open_files_limit();
  asio::io_context io(kRuntimeThreads);
  auto pool = std::make_shared<BlockingPool>(core::kBlockingThreads);
  StopSignal stop(io.get_executor());
  asio::signal_set signals(io, SIGINT, SIGTERM);
  asio::steady_timer grace(io);
  std::atomic<bool> stopping{false};
  std::atomic<int> exit_status{0};

  signals.async_wait([&](const boost::system::error_code& ec, int signal_number) {
    if (ec) return;
    kLog.info("stopping on {}", signal_name(signal_number));
    stopping = true;
    stop.fire();
    grace.expires_after(kStopGrace);
    grace.async_wait([&](const boost::system::error_code&) { io.stop(); });
  });

  // Until the desktop window is here the hub is all this program serves: a
  // hub that fails (its log line says why) ends the program with status 1.
  // After a stop signal, the hub's end ends the run.
  // The hub task runs on a strand of its own, which its listeners share.
  asio::co_spawn(asio::make_strand(io),
                 run_embedded_hub(std::move(data_dir), HubEnvironment::from_process(), stop, pool),
                 [&](std::exception_ptr failure, HubEnd end) {
                   LogTaskFailure{kTaskLog, "embedded hub"}(failure);
                   if (failure || end == HubEnd::failed) exit_status = 1;
                   if (!stopping && exit_status == 0) return;
                   asio::post(io, [&] { io.stop(); });
                 });

  std::vector<std::thread> threads;
  for (int i = 1; i < kRuntimeThreads; ++i) threads.emplace_back([&] { io.run(); });
  io.run();
  for (auto& thread : threads) thread.join();
  pool->shut_down();
  return exit_status;
}

}  // namespace lab::hub::embed
