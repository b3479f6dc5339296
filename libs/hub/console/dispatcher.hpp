#pragma once

// The message dispatcher: every message of a logged-in console that the
// session does not handle itself comes here, one at a time. It builds the
// audit actor, refuses the admin-only requests to teachers before any
// handler runs, calls the handler and answers through the console's reply
// queue. It keeps no state of its own.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "base/async/blocking.hpp"
#include "hub/assembly/hub_state.hpp"
#include "hub/console/inbox.hpp"
#include "hub/console/session.hpp"
#include "hub/core/console_login.hpp"

namespace lab::hub::console {

// Dispatches one message of `user`'s console and returns when its answer is
// queued (or at once for work that runs in a task of its own).
boost::asio::awaitable<void> handle_console_message(protocol::ConsoleMessage message,
                                                    std::shared_ptr<assembly::HubState> state,
                                                    std::shared_ptr<BlockingPool> pool, ReplySender replies,
                                                    ConsoleContext context, core::ConsoleUser user);

// The follow-up of `watch`: the kept latest picture of each PC the console
// now watches goes on its picture queue without waiting; a full queue
// drops it.
void offer_latest_pictures(const ConsoleContext& context, const std::vector<Picture>& pictures);

// What `live_view` decided, for its follow-up.
struct LiveViewOutcome {
  std::optional<std::string> refusal;  // answered as `error` {message}
  // When the request started a live view: the PC's display name (the audit
  // row's targets) and its kept latest picture, if any.
  std::optional<std::string> viewed;
  std::optional<Picture> latest_picture;
};

// The follow-up of `live_view`: a refusal goes back as `error`; a PC now
// viewed gets the audit row "view_screen" (sent 1, ok 1) and its latest
// picture on the console's picture queue. `audit` must outlive the co_await.
boost::asio::awaitable<void> live_view_follow_up(audit::AuditTrail& audit, std::shared_ptr<BlockingPool> pool,
                                                 ReplySender replies, ConsoleContext context, std::string actor,
                                                 LiveViewOutcome outcome);

}  // namespace lab::hub::console
