#include "hub/pcs/rules_again.hpp"

#include <optional>
#include <utility>

#include "base/log.hpp"
#include "hub/audit/describe_targets.hpp"
#include "hub/pcs/remembered_rules.hpp"

namespace lab::hub::pcs {

namespace asio = boost::asio;
namespace act = protocol::action;

namespace {
const log::Logger kLog{"lab_hub"};
}  // namespace

asio::awaitable<void> relock_pc(CommandParts parts, std::string device_id, AgentSender queue) {
  auto wanted = lock_wanted_for(parts.rules, device_id);
  if (!wanted) co_return;
  const std::string ids[] = {device_id};
  const std::string targets = audit::describe_targets(parts.devices, ids, "");
  auto sending =
      send_and_wait(parts, device_id, std::move(queue), act::Lock{.message = wanted->message, .blank = wanted->blank});
  auto error = co_await std::move(sending);
  std::optional<std::string> detail;
  if (error) {
    kLog.warn("could not lock it again: {} device={}", *error, device_id);
    detail = *error;
  } else {
    kLog.info("locked again: it came back unlocked device={}", device_id);
    if (wanted->blank) detail = "blank screen";
  }
  auto recording = audit::record_audit(parts.pool, parts.audit, std::string(kHubActor), "relock", targets, 1,
                                       error ? 0 : 1, std::move(detail));
  co_await std::move(recording);
}

asio::awaitable<void> reapply_web_rules(CommandParts parts, std::string device_id, bool reported_internet_off,
                                        std::vector<std::string> reported_blocked, AgentSender queue) {
  auto wanted = web_wanted_for(parts.rules, device_id);
  if (!wanted) co_return;
  std::vector<protocol::Action> actions;
  if (wanted->internet_off && !reported_internet_off) actions.emplace_back(act::Internet{.on = false});
  if (!wanted->blocked.empty() && wanted->blocked != reported_blocked) {
    actions.emplace_back(act::BlockSites{.sites = wanted->blocked});
  }
  if (actions.empty()) co_return;
  const std::string ids[] = {device_id};
  const std::string targets = audit::describe_targets(parts.devices, ids, "");
  for (auto& action : actions) {
    const std::string name = "again_" + std::string(protocol::action_name(action));
    std::optional<std::string> detail = protocol::action_detail(action);
    auto sending = send_and_wait(parts, device_id, queue, std::move(action));
    auto error = co_await std::move(sending);
    if (error) {
      kLog.warn("could not set its internet rule again: {} device={}", *error, device_id);
      detail = *error;
    }
    auto recording = audit::record_audit(parts.pool, parts.audit, std::string(kHubActor), name, targets, 1,
                                         error ? 0 : 1, std::move(detail));
    co_await std::move(recording);
  }
}

}  // namespace lab::hub::pcs
