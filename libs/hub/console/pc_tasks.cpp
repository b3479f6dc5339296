#include "hub/console/pc_tasks.hpp"

#include <utility>
#include <vector>

#include <boost/asio/co_spawn.hpp>

#include "base/log.hpp"
#include "base/strands.hpp"
#include "base/task.hpp"
#include "hub/console/roles.hpp"

namespace lab::hub::console {
namespace {

namespace asio = boost::asio;
namespace pr = protocol;

const log::Logger kLog{"lab_hub"};

// Runs the command and answers the console that asked; nothing else hears
// of the result.
// Each task keeps its parts alive, and with them the state and the pool
// they borrow.
asio::awaitable<void> command_task(std::string actor, Kept<PcTaskParts> parts, ReplySender replies,
                                   std::string request_id, std::vector<std::string> targets, pr::Action action) {
  auto running = pcs::run_pc_command(parts->commands, std::move(request_id), std::move(targets), std::move(action),
                                     std::move(actor));
  auto result = co_await std::move(running);
  auto replying = reply_to_console(std::move(replies), pr::ev::CommandResult{.result = std::move(result)});
  co_await std::move(replying);
}

asio::awaitable<void> wake_task(std::string actor, Kept<PcTaskParts> parts, ReplySender replies, std::string request_id,
                                std::vector<std::string> targets) {
  auto waking = pcs::wake_pcs(parts->wake, std::move(actor), std::move(request_id), std::move(targets));
  auto result = co_await std::move(waking);
  auto replying = reply_to_console(std::move(replies), pr::ev::CommandResult{.result = std::move(result)});
  co_await std::move(replying);
}

asio::awaitable<void> update_pcs_task(std::string actor, Kept<PcTaskParts> parts, ReplySender replies,
                                      std::string request_id, std::vector<std::string> targets) {
  auto running = updates::update_pcs(parts->update, std::move(actor), std::move(request_id), std::move(targets));
  auto result = co_await std::move(running);
  auto replying = reply_to_console(std::move(replies), pr::ev::CommandResult{.result = std::move(result)});
  co_await std::move(replying);
}

// Each task runs on a strand of its own beside the console's: its waits for
// hundreds of PCs do not take turns with the console's reading and relaying
// (and every event the PCs' answers cause) on the connection's strand.
void start(const asio::any_io_executor& executor, asio::awaitable<void> task, std::string_view name) {
  asio::co_spawn(strand_beside(executor), std::move(task), LogTaskFailure{kLog, name});
}

}  // namespace

bool pc_task_message(const pr::ConsoleMessage& message) {
  if (const auto* command = std::get_if<pr::msg::Command>(&message)) return !update_refusal(*command);
  return std::holds_alternative<pr::msg::Wake>(message) || std::holds_alternative<pr::msg::UpdatePcs>(message);
}

void start_pc_task(const asio::any_io_executor& executor, pr::ConsoleMessage message, Kept<PcTaskParts> parts,
                   ReplySender replies, const std::string& actor) {
  if (!pc_task_message(message)) return;
  if (auto* command = std::get_if<pr::msg::Command>(&message)) {
    start(executor,
          command_task(actor, std::move(parts), std::move(replies), std::move(command->request_id),
                       std::move(command->targets), std::move(command->action)),
          "command");
  } else if (auto* wake = std::get_if<pr::msg::Wake>(&message)) {
    start(executor,
          wake_task(actor, std::move(parts), std::move(replies), std::move(wake->request_id), std::move(wake->targets)),
          "wake");
  } else if (auto* update = std::get_if<pr::msg::UpdatePcs>(&message)) {
    start(executor,
          update_pcs_task(actor, std::move(parts), std::move(replies), std::move(update->request_id),
                          std::move(update->targets)),
          "update run");
  }
}

}  // namespace lab::hub::console
