#pragma once

// The answers that refuse a request before any handler runs. Who may send
// what is in the dispatcher's route table (dispatcher.cpp).

#include <optional>
#include <string>

#include "protocol/console.hpp"

namespace lab::hub::console {

// The request_id of a message that carries one.
std::optional<std::string> request_id_of(const protocol::ConsoleMessage& message);

// `done` {ok false, "Only lab admins can do this."}.
protocol::ev::Done admin_only_error(std::string request_id);

// A `command` whose action is an update is refused for every role before
// anything else: the command_result with the single failure "*" "Updates
// come from Settings → Student PCs.". None for any other action.
std::optional<protocol::ev::CommandResult> update_refusal(const protocol::msg::Command& command);

}  // namespace lab::hub::console
