#pragma once

// The subcommand runner: settles the settings, the device id and this PC's
// description, then does the one job the command line asked for.

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "agent/core/app_event.hpp"
#include "agent/core/credentials.hpp"
#include "agent/discovery/hub_finder.hpp"
#include "agent/link/pc_control.hpp"
#include "agent/program/args.hpp"
#include "agent/program/settings.hpp"
#include "agent/program/stop.hpp"
#include "base/async/blocking.hpp"
#include "base/error.hpp"
#include "platform/agent_paths.hpp"
#include "protocol/agent.hpp"

namespace lab::agent::session {
class AppSessions;
}  // namespace lab::agent::session

namespace lab::agent::program {

using AppSessions = session::AppSessions;

class PcSide;

// What the hub link of the normal run is given. References live as long
// as the run.
struct LinkStart {
  AgentSettings settings;
  protocol::DeviceInfo device;
  core::LabCredentials credentials;
  std::shared_ptr<AppSessions> sessions;
  core::AppEventQueue events;
  std::shared_ptr<link::PcControl> control;
  const discovery::HubFinder& finder;
  BlockingPool& pool;
};
// The hub link: runs until the stop drops it; never ends by itself.
using LinkEntry = std::function<boost::asio::awaitable<Result<>>(LinkStart)>;

// A link that only waits (tests of the runner's other steps).
LinkEntry waiting_link();

// The hub link on the system clock, with timer pauses, a random spread and
// the LAN search of the finder it is given.
LinkEntry hub_link();

// What the runner works with. Every reference must outlive the run.
struct RunnerParts {
  PcSide& pc;
  platform::AgentPaths paths;
  BlockingPool& pool;           // blocking work
  discovery::Sink out;          // standard output
  discovery::HubFinder finder;  // the LAN look-ups
  LinkEntry link;
  std::chrono::milliseconds not_paired_every{3000};
};

inline constexpr std::string_view kLockFile = "agent.lock";
// The agent's blocking work is small: file steps and system tools.
inline constexpr std::size_t kBlockingThreads = 2;

// Runs the job of `args` until it ends or, for the normal run, until
// `stop` fires. Errors are for the person at the prompt (or the service's
// log), unchanged from where they arose.
boost::asio::awaitable<Result<>> run_command(Args args, StopSignal stop, RunnerParts& parts);

}  // namespace lab::agent::program
