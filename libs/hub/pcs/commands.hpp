#pragma once

// The command engine: a teacher's action checked, sent to each PC as a
// `command`, every acknowledgement waited for, and one CommandResult for
// the lot. The update run and the re-lock and re-apply tasks use it too.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "base/async/blocking.hpp"
#include "base/clock.hpp"
#include "hub/audit/audit_trail.hpp"
#include "hub/core/devices.hpp"
#include "hub/core/pc_rules.hpp"
#include "hub/pcs/agent_link.hpp"
#include "hub/pcs/pending_acks.hpp"
#include "hub/store/database.hpp"
#include "protocol/actions.hpp"
#include "protocol/console.hpp"

namespace lab::hub::pcs {

// The parts of the hub that commands to PCs work with, borrowed for one
// command: only references, which must outlive the task that uses them.
struct CommandParts {
  core::Devices& devices;
  PendingAcks& pending;
  core::PcRules& rules;
  store::Store& store;
  audit::AuditTrail& audit;
  BlockingPool& pool;
  const Clock& clock;
  // Bounds each of the two waits for one PC: for room in its queue, then
  // for its acknowledgement.
  std::chrono::milliseconds ack_timeout;
};

inline constexpr std::string_view kNeedsNewerAgent =
    "This PC needs a newer PLOVEN Lab. Update it in Settings → Student PCs.";

// None when the action may be sent; otherwise the refusal for the teacher
// ("text is longer than 500 characters", "message is empty", the URL and
// website-list texts, "update is too large to be a manifest"). Pure.
std::optional<std::string> check_action(const protocol::Action& action);

// A new command id: a version-4 UUID from the system random source, in
// lower-case hyphenated form.
std::string new_command_id();

// Sends one command with `action` to one PC through `queue` and waits for
// its acknowledgement: none when it acknowledged with ok, else the error
// text ("PC disconnected", "PC is too busy to answer", "PC did not answer",
// the PC's own error or "failed"). The pending entry is in place before the
// command is queued and is gone when this returns. Holds no lock while it
// waits.
boost::asio::awaitable<std::optional<std::string>> send_and_wait(CommandParts parts, std::string device_id,
                                                                 AgentSender queue, protocol::Action action);

// Checks the action, works out the PCs (repeated ids once; no targets means
// every online PC), sends to all of them at once and waits for every
// answer, remembers locks and website rules for the PCs that acknowledged,
// writes one audit row (targets "All online PCs" for none) and returns the
// result. A refused action is answered with the one failure "*" and
// nothing else happens. Never fails as a whole.
boost::asio::awaitable<protocol::CommandResult> run_pc_command(CommandParts parts, std::string request_id,
                                                               std::vector<std::string> targets,
                                                               protocol::Action action, std::string actor);

}  // namespace lab::hub::pcs
