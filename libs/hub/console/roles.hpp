#pragma once

// The two roles as the dispatcher applies them: who may send what, and the
// answers that refuse a request before any handler runs.

#include <optional>
#include <string>
#include <string_view>

#include "protocol/console.hpp"

namespace lab::hub::console {

// True for the requests only lab admins may make: audit, the account and
// lab administration, pairing, PCs and the room, updates and usage reports.
bool admin_only(const protocol::ConsoleMessage& message);

// True for the five messages the console session handles itself (hello,
// setup, login, resume, logout).
bool session_message(const protocol::ConsoleMessage& message);

// The request_id of a message that carries one.
std::optional<std::string> request_id_of(const protocol::ConsoleMessage& message);

// `done` {ok false, "Only lab admins can do this."}.
protocol::ev::Done admin_only_error(std::string request_id);

// A `command` whose action is an update is refused for every role before
// anything else: the command_result with the single failure "*" "Updates
// come from Settings → Student PCs.". None for any other action.
std::optional<protocol::ev::CommandResult> update_refusal(const protocol::msg::Command& command);

// A request with nothing to run it yet gets the answer its refusal would
// get: `done` {ok false, "not available yet"}, or for command, wake and
// update_pcs a command_result with the one failure "*" "not available yet";
// none for the requests that never get an answer (watch, live_view, input).
inline constexpr std::string_view kNotAvailable = "not available yet";
std::optional<protocol::ConsoleEvent> not_available_answer(const protocol::ConsoleMessage& message);

}  // namespace lab::hub::console
