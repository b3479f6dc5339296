#pragma once

// Runs the embedded hub: bind, start, doors, serve, stop.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "base/async/oneshot.hpp"
#include "base/async/stop_signal.hpp"
#include "hub/core/config.hpp"
#include "hub/usage/report_post.hpp"
#include "hub/watches/lab_watches.hpp"

namespace lab {
class BlockingPool;
}  // namespace lab
namespace lab::hub::assembly {
struct HubState;
}  // namespace lab::hub::assembly

namespace lab::hub::embed {

// The hub's background tasks: the silence and class watch, the device watch
// and the usage sampler. Started after the state is built; stopped when the
// listeners have ended.
class BackgroundTasks {
 public:
  // Starts the usage sampler on `executor` (the launcher's strand), its
  // samples on `pool` and its report attempts sending through `post`; and
  // the silence and class watch and, when the configuration has a probe
  // period, the device watch probing through `prober` (none: TCP).
  static BackgroundTasks start(const std::shared_ptr<assembly::HubState>& state, std::shared_ptr<BlockingPool> pool,
                               const boost::asio::any_io_executor& executor, usage::ReportPost post,
                               std::optional<watches::Prober> prober = std::nullopt);
  // Aborts the sampler and both watches and waits until they have ended (no
  // tick runs after it returns), then saves the day's usage counts. Call it
  // once, from the launcher's strand, on every way the launcher ends after
  // the hub state exists.
  boost::asio::awaitable<void> stop();

 private:
  std::shared_ptr<assembly::HubState> state_;
  std::shared_ptr<BlockingPool> pool_;
  std::optional<StopSignal> abort_sampler_;
  std::optional<OneShotReceiver<bool>> sampler_ended_;
  std::optional<StopSignal> abort_watches_;
  std::vector<OneShotReceiver<bool>> watches_ended_;
};

// Usage reports over verified HTTPS, each exchange given `timeout`.
usage::ReportPost https_report_post(std::chrono::milliseconds timeout);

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
                                                StopSignal stop, std::shared_ptr<BlockingPool> pool);

// The console program's data folder: $XDG_DATA_HOME (an absolute path) or
// ~/.local/share, then "org.ploven.roomkeep"; none when neither can be named.
std::optional<std::filesystem::path> program_data_dir();

// The hub's data folder inside the program's: "hub".
std::optional<std::filesystem::path> hub_data_dir();

}  // namespace lab::hub::embed
