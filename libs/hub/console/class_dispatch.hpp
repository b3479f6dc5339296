#pragma once

// The dispatcher's handlers for looking at PCs, classes and presenting:
// watch, live_view, control, input, start_class, end_class, present and
// stop_presenting. Every role may send them. Those that write the store or
// the audit trail do it on the blocking pool.

#include <boost/asio/awaitable.hpp>

#include "base/async/kept.hpp"
#include "hub/classes/class_service.hpp"
#include "hub/classes/presenting.hpp"
#include "hub/console/dispatcher.hpp"

namespace lab::hub::console {

// What the class handlers work with; the dispatcher lends them, kept alive
// with the hub's state and the blocking pool for as long as a handler runs.
struct ClassMessageParts {
  classes::ClassParts classes;  // its `watch` serves watching, viewing, control and input
  classes::PresentParts present;
};

// Input comes often and touches no store: handled on the console's own
// task. No answer.
boost::asio::awaitable<Answer> answer_input(Kept<ClassMessageParts> parts, Asking asking, protocol::msg::Input input);
// The kept pictures of the PCs now watched go on the picture queue. No
// answer.
boost::asio::awaitable<Answer> answer_watch(Kept<ClassMessageParts> parts, Asking asking, protocol::msg::Watch watch);
// A refusal answers as `error`; a new view gets its "view_screen" row and
// its picture (live_view_follow_up).
boost::asio::awaitable<Answer> answer_live_view(Kept<ClassMessageParts> parts, Asking asking,
                                                protocol::msg::LiveView live);
// Each of these answers `done`.
boost::asio::awaitable<Answer> answer_control(Kept<ClassMessageParts> parts, Asking asking,
                                              protocol::msg::Control control);
boost::asio::awaitable<Answer> answer_start_class(Kept<ClassMessageParts> parts, Asking asking,
                                                  protocol::msg::StartClass start);
boost::asio::awaitable<Answer> answer_end_class(Kept<ClassMessageParts> parts, Asking asking,
                                                protocol::msg::EndClass end);
boost::asio::awaitable<Answer> answer_present(Kept<ClassMessageParts> parts, Asking asking,
                                              protocol::msg::Present present);
boost::asio::awaitable<Answer> answer_stop_presenting(Kept<ClassMessageParts> parts, Asking asking,
                                                      protocol::msg::StopPresenting stop);

}  // namespace lab::hub::console
