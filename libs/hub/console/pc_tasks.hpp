#pragma once

// The requests that act on many PCs at once and may take seconds:
// `command`, `wake` and `update_pcs`. Each starts one task of its own and
// returns at once, so that the console's next message is read meanwhile.
// The task answers the asking console once, later, with a `command_result`
// carrying the request id. Nothing cancels it when the console leaves: its
// effects on the PCs and its audit row stand, and only the answer is lost.

#include <memory>
#include <string>

#include <boost/asio/any_io_executor.hpp>

#include "base/async/blocking.hpp"
#include "base/async/kept.hpp"
#include "hub/console/inbox.hpp"
#include "hub/pcs/commands.hpp"
#include "hub/pcs/wake.hpp"
#include "hub/updates/update_run.hpp"
#include "protocol/console.hpp"

namespace lab::hub::console {

// What the PC tasks work with; the dispatcher lends them, kept alive with
// the hub's state and the blocking pool for as long as a task runs.
struct PcTaskParts {
  pcs::CommandParts commands;
  pcs::WakeParts wake;
  updates::UpdateRunParts update;
};

// True for the requests that run as a PC task: a `command` whose action is
// not an update, a `wake` and an `update_pcs`.
bool pc_task_message(const protocol::ConsoleMessage& message);

// Starts the task of `message`, for which pc_task_message is true (the
// caller has checked the role), on `executor`; every other message is
// ignored. Each task keeps `parts` (with the state and the pool they
// borrow) alive.
void start_pc_task(const boost::asio::any_io_executor& executor, protocol::ConsoleMessage message,
                   Kept<PcTaskParts> parts, ReplySender replies, const std::string& actor);

}  // namespace lab::hub::console
