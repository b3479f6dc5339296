#include "hub/console/pc_tasks.hpp"

#include <utility>
#include <vector>

#include <boost/asio/co_spawn.hpp>

#include "base/log.hpp"
#include "base/task.hpp"
#include "hub/console/roles.hpp"
#include "hub/pcs/commands.hpp"
#include "hub/pcs/wake.hpp"
#include "hub/updates/check_update.hpp"
#include "hub/updates/update_run.hpp"

namespace lab::hub::console {
namespace {

namespace asio = boost::asio;
namespace pr = protocol;

const log::Logger kLog{"lab_hub"};

// Runs the command and answers the console that asked; nothing else hears
// of the result.
// Each task keeps its parts and the pool they run on alive (it only holds
// `pool`: its parts borrow it).
asio::awaitable<void> command_task(std::string actor, core::Kept<pcs::CommandParts> commands,
                                   [[maybe_unused]] std::shared_ptr<core::BlockingPool> pool, ReplySender replies,
                                   std::string request_id, std::vector<std::string> targets, pr::Action action) {
  auto running =
      pcs::run_pc_command(*commands, std::move(request_id), std::move(targets), std::move(action), std::move(actor));
  auto result = co_await std::move(running);
  auto replying = reply_to_console(std::move(replies), pr::ev::CommandResult{.result = std::move(result)});
  co_await std::move(replying);
}

asio::awaitable<void> wake_task(std::string actor, core::Kept<pcs::WakeParts> parts,
                                [[maybe_unused]] std::shared_ptr<core::BlockingPool> pool, ReplySender replies,
                                std::string request_id, std::vector<std::string> targets) {
  auto waking = pcs::wake_pcs(*parts, std::move(actor), std::move(request_id), std::move(targets));
  auto result = co_await std::move(waking);
  auto replying = reply_to_console(std::move(replies), pr::ev::CommandResult{.result = std::move(result)});
  co_await std::move(replying);
}

asio::awaitable<void> update_pcs_task(std::string actor, core::Kept<updates::UpdateRunParts> parts,
                                      [[maybe_unused]] std::shared_ptr<core::BlockingPool> pool, ReplySender replies,
                                      std::string request_id, std::vector<std::string> targets) {
  auto running = updates::update_pcs(*parts, std::move(actor), std::move(request_id), std::move(targets));
  auto result = co_await std::move(running);
  auto replying = reply_to_console(std::move(replies), pr::ev::CommandResult{.result = std::move(result)});
  co_await std::move(replying);
}

void start(const asio::any_io_executor& executor, asio::awaitable<void> task, std::string_view name) {
  asio::co_spawn(executor, std::move(task), LogTaskFailure{kLog, name});
}

}  // namespace

bool start_pc_task(const asio::any_io_executor& executor, pr::ConsoleMessage& message,
                   std::shared_ptr<core::HubState> state, std::shared_ptr<core::BlockingPool> pool, ReplySender replies,
                   const std::string& actor) {
  if (auto* command = std::get_if<pr::msg::Command>(&message)) {
    if (update_refusal(*command)) return false;
    start(executor,
          command_task(actor, core::keep(state, state->command_parts(*pool)), pool, std::move(replies),
                       std::move(command->request_id), std::move(command->targets), std::move(command->action)),
          "command");
    return true;
  }
  if (auto* wake = std::get_if<pr::msg::Wake>(&message)) {
    const pcs::WakeParts parts{
        .devices = state->devices, .audit = state->audit, .pool = *pool, .target = state->config.wake_target};
    start(executor,
          wake_task(actor, core::keep(state, parts), std::move(pool), std::move(replies), std::move(wake->request_id),
                    std::move(wake->targets)),
          "wake");
    return true;
  }
  if (auto* update = std::get_if<pr::msg::UpdatePcs>(&message)) {
    updates::UpdateRunParts parts{.commands = state->command_parts(*pool),
                                  .offer = state->update_offer,
                                  .folder = state->folders.updates,
                                  .keys = updates::update_keys(state->config)};
    start(executor,
          update_pcs_task(actor, core::keep(state, std::move(parts)), std::move(pool), std::move(replies),
                          std::move(update->request_id), std::move(update->targets)),
          "update run");
    return true;
  }
  return false;
}

}  // namespace lab::hub::console
