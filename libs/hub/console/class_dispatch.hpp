#pragma once

// The dispatcher's part for looking at PCs, classes and presenting: watch,
// live_view, control, input, start_class, end_class, present and
// stop_presenting. Every role may send them.

#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "base/async/blocking.hpp"
#include "hub/assembly/hub_state.hpp"
#include "hub/console/inbox.hpp"
#include "hub/console/session.hpp"
#include "hub/core/console_login.hpp"

namespace lab::hub::console {

// True for the eight messages handle_class_message takes.
bool class_message(const protocol::ConsoleMessage& message);

// Runs the handler of one of those messages (the ones that write the store
// or the audit trail on the blocking pool) and its follow-up: `done` for
// control, start_class, end_class, present and stop_presenting; the kept
// pictures of a watch; a live view's refusal, "view_screen" row and picture;
// nothing for input.
boost::asio::awaitable<void> handle_class_message(protocol::ConsoleMessage message,
                                                  std::shared_ptr<assembly::HubState> state,
                                                  std::shared_ptr<BlockingPool> pool, ReplySender replies,
                                                  ConsoleContext context, core::ConsoleUser user, std::string actor);

}  // namespace lab::hub::console
