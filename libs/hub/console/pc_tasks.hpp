#pragma once

// The requests that act on many PCs at once and may take seconds:
// `command`, `wake` and `update_pcs`. The dispatcher runs each in a task
// of its own and returns at once, so that the console's next message is
// read meanwhile. The task answers the asking console once, later, with a
// `command_result` carrying the request id. Nothing cancels it when the
// console leaves: its effects on the PCs and its audit row stand, and only
// the answer is lost.

#include <boost/asio/awaitable.hpp>

#include "base/async/kept.hpp"
#include "hub/console/dispatcher.hpp"
#include "hub/pcs/commands.hpp"
#include "hub/pcs/wake.hpp"
#include "hub/updates/update_run.hpp"

namespace lab::hub::console {

// What the PC tasks work with; the dispatcher lends them, kept alive with
// the hub's state and the blocking pool for as long as a task runs.
struct PcTaskParts {
  pcs::CommandParts commands;
  pcs::WakeParts wake;
  updates::UpdateRunParts update;
};

// A `command` whose action is not an update (update_refusal answers those
// at once).
boost::asio::awaitable<Answer> run_command(Kept<PcTaskParts> parts, Asking asking, protocol::msg::Command command);
boost::asio::awaitable<Answer> run_wake(Kept<PcTaskParts> parts, Asking asking, protocol::msg::Wake wake);
boost::asio::awaitable<Answer> run_update_pcs(Kept<PcTaskParts> parts, Asking asking, protocol::msg::UpdatePcs update);

}  // namespace lab::hub::console
