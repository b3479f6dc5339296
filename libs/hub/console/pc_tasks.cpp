#include "hub/console/pc_tasks.hpp"

#include <utility>

#include "hub/pcs/commands.hpp"
#include "hub/pcs/wake.hpp"
#include "hub/updates/check_update.hpp"
#include "hub/updates/update_run.hpp"

namespace lab::hub::console {

namespace asio = boost::asio;
namespace pr = protocol;

// Runs the command and answers the console that asked; nothing else hears
// of the result.
asio::awaitable<Answer> run_command(Asking asking, pr::msg::Command command) {
  auto running = pcs::run_pc_command(asking.state->command_parts(*asking.pool), std::move(command.request_id),
                                     std::move(command.targets), std::move(command.action), std::move(asking.actor));
  auto result = co_await std::move(running);
  co_return pr::ev::CommandResult{.result = std::move(result)};
}

asio::awaitable<Answer> run_wake(Asking asking, pr::msg::Wake wake) {
  auto& state = *asking.state;
  const pcs::WakeParts parts{
      .devices = state.devices, .audit = state.audit, .pool = *asking.pool, .target = state.config.wake_target};
  auto waking = pcs::wake_pcs(parts, std::move(asking.actor), std::move(wake.request_id), std::move(wake.targets));
  auto result = co_await std::move(waking);
  co_return pr::ev::CommandResult{.result = std::move(result)};
}

asio::awaitable<Answer> run_update_pcs(Asking asking, pr::msg::UpdatePcs update) {
  auto& state = *asking.state;
  const updates::UpdateRunParts parts{.commands = state.command_parts(*asking.pool),
                                      .offer = state.update_offer,
                                      .folder = state.folders.updates,
                                      .keys = updates::update_keys(state.config)};
  auto running =
      updates::update_pcs(parts, std::move(asking.actor), std::move(update.request_id), std::move(update.targets));
  auto result = co_await std::move(running);
  co_return pr::ev::CommandResult{.result = std::move(result)};
}

}  // namespace lab::hub::console
