#pragma once

// The two checks a PC's connection makes after each of its state reports:
// is a remembered lock or website rule missing on the PC? Each starts a task
// of its own that nobody waits for.

#include <memory>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>

#include "base/async/blocking.hpp"
#include "base/async/kept.hpp"
#include "hub/pcs/agent_link.hpp"
#include "hub/pcs/commands.hpp"
#include "protocol/agent_message.hpp"

namespace lab::hub::agent_port {

// What one connection has done about its PC's remembered rules.
struct RulesChecks {
  bool relock_done = false;  // a re-lock was started on this connection
  bool web_checked = false;  // the first report was looked at (from the start for a PC without "web")
};

// Re-lock: the report says unlocked, no re-lock was started on this
// connection and a lock is remembered (while none is, later reports look
// again). Website rules: once, at the first report, when rules are
// remembered. Starts the tasks on `executor` and returns at once; `commands`
// are built on `pool`, which the tasks keep alive with the parts.
void check_rules_after_report(const boost::asio::any_io_executor& executor, const Kept<pcs::CommandParts>& commands,
                              std::shared_ptr<BlockingPool> pool, const std::string& device_id,
                              const protocol::AgentState& report, const pcs::AgentSender& queue, RulesChecks& checks);

// The two tasks, started detached; each keeps its parts and the pool alive
// while it runs.
void spawn_relock(const boost::asio::any_io_executor& executor, Kept<pcs::CommandParts> commands,
                  std::shared_ptr<BlockingPool> pool, std::string device_id, pcs::AgentSender queue);
void spawn_reapply_web_rules(const boost::asio::any_io_executor& executor, Kept<pcs::CommandParts> commands,
                             std::shared_ptr<BlockingPool> pool, std::string device_id, bool internet_off,
                             std::vector<std::string> blocked, pcs::AgentSender queue);

}  // namespace lab::hub::agent_port
