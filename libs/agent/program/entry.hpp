#pragma once

// The agent program's two ways in: the prompt (c_main, agent_main) and the
// service manager (service_main with its control handler). Both run the
// runner on the thread "agent" with a 16 MiB stack.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "agent/discovery/hub_finder.hpp"
#include "agent/program/args.hpp"
#include "agent/program/runner.hpp"
#include "agent/program/stop.hpp"
#include "base/error.hpp"
#include "platform/agent_paths.hpp"
#include "platform/service_host.hpp"

namespace lab::agent::program {

class PcSide;

inline constexpr std::string_view kServiceName = "PLOVENLabAgent";
inline constexpr std::size_t kAgentStackBytes = 16 * 1024 * 1024;

// What the program is made of. Every reference must outlive the program's
// run; tests give stand-ins.
struct ProgramParts {
  PcSide& pc;
  platform::ServiceHost& host;
  platform::AgentPaths paths;
  std::vector<std::string> argv;  // the process's own command line, the program name first
  discovery::Sink out;            // standard output
  discovery::HubFinder finder;
  LinkEntry link;
  std::size_t agent_stack_bytes = kAgentStackBytes;
  std::chrono::milliseconds not_paired_every{3000};
};

// The process: parses the command line (help, version and usage errors end
// here with 0 or 2), runs agent_main and prints a failure as "Error: " and
// its report on standard error. Returns the exit status: 0, 1 or 2.
int c_main(ProgramParts& parts);

// The program's main after the parse: hands `service` to the service
// manager; otherwise logs to standard error, makes the data folder safe
// when elevated or for `secure-data` (its whole job), then logs to
// "agent.log" too (its notes first) and runs the runner on the agent
// thread until it ends or SIGINT or SIGTERM arrives. A data folder that
// cannot be made safe ends it before the log file is opened.
[[nodiscard]] Result<> agent_main(const Args& args, ProgramParts& parts);

// How the agent thread ended.
struct AgentThreadEnd {
  enum class Kind { ran, could_not_start, crashed };
  Kind kind = Kind::ran;
  Result<> result;  // the runner's; the thread's error; "the agent crashed"
};

enum class WatchSignals { no, yes };

// Runs the runner on the thread "agent" on an io_context of a few threads
// and waits for it.
AgentThreadEnd run_on_agent_thread(const Args& args, StopSignal stop, ProgramParts& parts, WatchSignals signals);

// The control handler's context: the stop, taken out once.
struct StopSlot {
  std::mutex mutex;
  std::optional<StopSignal> sender;  // under mutex
};

// STOP and SHUTDOWN fire the stop once (0); INTERROGATE does nothing (0);
// every other control is not implemented (120). `context` is a StopSlot.
std::uint32_t service_control_handler(std::uint32_t control, std::uint32_t event_type, void* event_data, void* context);

// The service's main, on the dispatcher's thread: makes the data folder
// safe, logs to the log file (standard error when the folder is not safe),
// registers the handler, reports RUNNING, runs the agent thread and
// reports STOPPED: 0 after a clean run, 1066 with the service-specific
// code 1 (data folder), 2 (runner error) or 3 (crash, or no thread).
void service_main(ProgramParts& parts);

}  // namespace lab::agent::program
