#pragma once

// The requests that act on many PCs at once and may take seconds:
// `command`, `wake` and `update_pcs`. The dispatcher runs each in a task
// of its own and returns at once, so that the console's next message is
// read meanwhile. The task answers the asking console once, later, with a
// `command_result` carrying the request id. Nothing cancels it when the
// console leaves: its effects on the PCs and its audit row stand, and only
// the answer is lost. Each task keeps the hub's state and the pool it
// borrows from alive through its `Asking`.

#include <boost/asio/awaitable.hpp>

#include "hub/console/dispatcher.hpp"

namespace lab::hub::console {

// A `command` whose action is not an update (update_refusal answers those
// at once).
boost::asio::awaitable<Answer> run_command(Asking asking, protocol::msg::Command command);
boost::asio::awaitable<Answer> run_wake(Asking asking, protocol::msg::Wake wake);
boost::asio::awaitable<Answer> run_update_pcs(Asking asking, protocol::msg::UpdatePcs update);

}  // namespace lab::hub::console
