#pragma once

// The message dispatcher: every message of a logged-in console that the
// session does not handle itself comes here, one at a time. One table says
// where each kind of message goes: who may send it, how it runs and its
// handler. The dispatcher builds the audit actor, refuses the admin-only
// requests to teachers before any handler runs, runs the handler and
// answers through the console's reply queue. It keeps no state of its own.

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

// True for the requests only lab admins may make: audit, the account and
// lab administration, pairing, PCs and the room, updates and usage reports.
bool admin_only(const protocol::ConsoleMessage& message);

// True for the five messages the console session handles itself (hello,
// setup, login, resume, logout).
bool session_message(const protocol::ConsoleMessage& message);

// What a handler is given with its message, beside the parts of the hub it
// works with: the blocking pool its store work runs on, and the console that
// asked.
struct Asking {
  std::shared_ptr<BlockingPool> pool;
  ReplySender replies;
  ConsoleContext context;
  core::ConsoleUser user;
  std::string actor;  // the audit actor, "name (role)"
};

// What a handler gives back: the event that answers the console, none for
// the requests that get no answer (or answer for themselves).
using Answer = std::optional<protocol::ConsoleEvent>;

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
