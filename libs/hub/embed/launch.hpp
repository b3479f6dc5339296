#pragma once

// Runs the embedded hub: bind, start, doors, serve, stop.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>

#include <boost/asio/awaitable.hpp>

#include "hub/core/config.hpp"
#include "hub/core/stop_signal.hpp"

namespace lab::hub::core {
class BlockingPool;
struct HubState;
}  // namespace lab::hub::core

namespace lab::hub::embed {

// The hub's background tasks: the silence and class watch, the device watch
// and the usage sampler. Started after the state is built; stopped when the
// listeners have ended.
class BackgroundTasks {
 public:
  // Starts nothing yet: the watches and the sampler are not part of this hub.
  static BackgroundTasks start(const std::shared_ptr<core::HubState>& state);
  void stop();
};

// How the embedded hub ended.
enum class HubEnd : std::uint8_t {
  stopped,  // served until the stop signal, and the listeners ended cleanly
  failed,   // never served (a bind, the start or a TLS listener failed), or a listener ended with an error
};

// Runs the lab's hub inside the console program: reads the environment,
// binds the console and agent listeners, starts the hub, starts the
// background tasks and serves both listeners until `stop` fires; then ends
// the open sessions and saves the usage counts. Its blocking work runs on
// `pool`. Every failure ends it with one log line (target tutorbay_lib);
// what it gives back is only for a program that has nothing to do without
// its hub. Run it on a strand: its listeners share it.
boost::asio::awaitable<HubEnd> run_embedded_hub(std::optional<std::filesystem::path> data_dir, core::HubEnvironment env,
                                                core::StopSignal stop, std::shared_ptr<core::BlockingPool> pool);

// The console program's data folder: $XDG_DATA_HOME (an absolute path) or
// ~/.local/share, then "org.ploven.roomkeep"; none when neither can be named.
std::optional<std::filesystem::path> program_data_dir();

// The hub's data folder inside the program's: "hub".
std::optional<std::filesystem::path> hub_data_dir();

}  // namespace lab::hub::embed
