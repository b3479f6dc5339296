/*
 * Brings a PC back to the rules the hub remembers, judging by the PC's own state reports. The
 * check compares a report with the remembered rules and starts a detached task for the lock or the
 * website rules where needed. RulesChecks belongs to the caller and must be the same object for
 * all reports of a connection, or the tasks would start again.
 */
#include "hub/agent_port/rules_triggers.hpp"

#include <utility>

#include <boost/asio/co_spawn.hpp>

#include "base/log.hpp"
#include "base/task.hpp"
#include "hub/pcs/remembered_rules.hpp"
#include "hub/pcs/rules_again.hpp"

namespace lab::hub::agent_port {

namespace asio = boost::asio;

namespace {

const log::Logger kLog{"lab_hub"};

// Each task only holds `pool`: its parts borrow it.
asio::awaitable<void> relock_task(Kept<pcs::CommandParts> commands, [[maybe_unused]] std::shared_ptr<BlockingPool> pool,
                                  std::string device_id, pcs::AgentSender queue) {
  // `commands` is dereferenced into a reference, so the Kept in this frame must live until the
  // await is over.
  auto relocking = pcs::relock_pc(*commands, std::move(device_id), std::move(queue));
  co_await std::move(relocking);
}

asio::awaitable<void> reapply_task(Kept<pcs::CommandParts> commands,
                                   [[maybe_unused]] std::shared_ptr<BlockingPool> pool, std::string device_id,
                                   bool internet_off, std::vector<std::string> blocked, pcs::AgentSender queue) {
  auto reapplying =
      pcs::reapply_web_rules(*commands, std::move(device_id), internet_off, std::move(blocked), std::move(queue));
  co_await std::move(reapplying);
}

}  // namespace

void spawn_relock(const asio::any_io_executor& executor, Kept<pcs::CommandParts> commands,
                  std::shared_ptr<BlockingPool> pool, std::string device_id, pcs::AgentSender queue) {
  // The task takes its arguments by value, so it may outlive the caller; a failure ends up in the
  // log under this name.
  asio::co_spawn(executor, relock_task(std::move(commands), std::move(pool), std::move(device_id), std::move(queue)),
                 LogTaskFailure{kLog, "re-lock"});
}

void spawn_reapply_web_rules(const asio::any_io_executor& executor, Kept<pcs::CommandParts> commands,
                             std::shared_ptr<BlockingPool> pool, std::string device_id, bool internet_off,
                             std::vector<std::string> blocked, pcs::AgentSender queue) {
  asio::co_spawn(executor,
                 reapply_task(std::move(commands), std::move(pool), std::move(device_id), internet_off,
                              std::move(blocked), std::move(queue)),
                 LogTaskFailure{kLog, "website rules again"});
}

void check_rules_after_report(const asio::any_io_executor& executor, const Kept<pcs::CommandParts>& commands,
                              std::shared_ptr<BlockingPool> pool, const std::string& device_id,
                              const protocol::AgentState& report, const pcs::AgentSender& queue, RulesChecks& checks) {
  // The flag is set only when a re-lock starts. An unlocked report while no lock is wanted leaves
  // it clear, so a later unlocked report can still start one.
  if (!report.locked && !checks.relock_done && pcs::lock_wanted_for(commands->rules, device_id)) {
    checks.relock_done = true;
    // `pool` is copied here because the website check below may still need it.
    spawn_relock(executor, commands, pool, device_id, queue);
  }
  if (!checks.web_checked) {
    // Set whether or not rules are wanted, so only the first report is compared: website rules
    // remembered after it start nothing here.
    checks.web_checked = true;
    if (pcs::web_wanted_for(commands->rules, device_id)) {
      spawn_reapply_web_rules(executor, commands, std::move(pool), device_id, report.internet_off, report.blocked,
                              queue);
    }
  }
}

}  // namespace lab::hub::agent_port
