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

#include "hub/console/inbox.hpp"
#include "hub/core/blocking.hpp"
#include "hub/core/kept.hpp"
#include "hub/core/state.hpp"
#include "protocol/console.hpp"

namespace lab::hub::console {

// Starts the task of a `command` whose action is not an update, a `wake`
// or an `update_pcs` (the caller has checked the role) on `executor`, and
// returns true; false for every other message, which is left as it was.
// Part of the dispatcher: it lends each task the parts it needs of `state`,
// kept alive with them.
bool start_pc_task(const boost::asio::any_io_executor& executor, protocol::ConsoleMessage& message,
                   std::shared_ptr<core::HubState> state, std::shared_ptr<core::BlockingPool> pool, ReplySender replies,
                   const std::string& actor);

}  // namespace lab::hub::console
