#pragma once

#include <filesystem>
#include <memory>
#include <optional>

#include <boost/asio/awaitable.hpp>

#include "hub/config.hpp"
#include "hub/stop_signal.hpp"

namespace lab::hub {

struct HubState;

// The hub's background tasks: the silence and class watch, the device watch
// and the usage sampler. Started after the state is built; stopped when the
// listeners have ended.
class BackgroundTasks {
 public:
  // Starts nothing yet: the watches and the sampler are not part of this hub.
  static BackgroundTasks start(const std::shared_ptr<HubState>& state);
  void stop();
};

// Runs the lab's hub inside the console program: reads the environment,
// binds the console and agent listeners, starts the hub, starts the
// background tasks and serves both listeners until `stop` fires. Returns
// nothing: every failure ends it with one log line (target tutorbay_lib).
boost::asio::awaitable<void> run_embedded_hub(std::optional<std::filesystem::path> data_dir, HubEnvironment env,
                                              StopSignal stop);

// The console program's data folder: $XDG_DATA_HOME (an absolute path) or
// ~/.local/share, then "org.ploven.roomkeep"; none when neither can be named.
std::optional<std::filesystem::path> program_data_dir();

// The hub's data folder inside the program's: "hub".
std::optional<std::filesystem::path> hub_data_dir();

}  // namespace lab::hub
