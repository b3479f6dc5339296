#include "hub/console/pc_tasks.hpp"

#include <utility>

namespace lab::hub::console {

namespace asio = boost::asio;
namespace pr = protocol;

// Each runs its request and answers the console that asked; nothing else
// hears of the result.

asio::awaitable<Answer> run_command(Kept<PcTaskParts> parts, Asking asking, pr::msg::Command command) {
  auto running = pcs::run_pc_command(parts->commands, std::move(command.request_id), std::move(command.targets),
                                     std::move(command.action), std::move(asking.actor));
  auto result = co_await std::move(running);
  co_return pr::ev::CommandResult{.result = std::move(result)};
}

asio::awaitable<Answer> run_wake(Kept<PcTaskParts> parts, Asking asking, pr::msg::Wake wake) {
  auto waking =
      pcs::wake_pcs(parts->wake, std::move(asking.actor), std::move(wake.request_id), std::move(wake.targets));
  auto result = co_await std::move(waking);
  co_return pr::ev::CommandResult{.result = std::move(result)};
}

asio::awaitable<Answer> run_update_pcs(Kept<PcTaskParts> parts, Asking asking, pr::msg::UpdatePcs update) {
  auto running = updates::update_pcs(parts->update, std::move(asking.actor), std::move(update.request_id),
                                     std::move(update.targets));
  auto result = co_await std::move(running);
  co_return pr::ev::CommandResult{.result = std::move(result)};
}

}  // namespace lab::hub::console
