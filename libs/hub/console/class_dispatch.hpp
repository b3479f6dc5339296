#pragma once

// The dispatcher's handlers for looking at PCs, classes and presenting:
// watch, live_view, control, input, start_class, end_class, present and
// stop_presenting. Every role may send them. Those that write the store or
// the audit trail do it on the blocking pool.

#include <boost/asio/awaitable.hpp>

#include "hub/console/dispatcher.hpp"

namespace lab::hub::console {

// Input comes often and touches no store: handled on the console's own
// task. No answer.
boost::asio::awaitable<Answer> answer_input(Asking asking, protocol::msg::Input input);
// The kept pictures of the PCs now watched go on the picture queue. No
// answer.
boost::asio::awaitable<Answer> answer_watch(Asking asking, protocol::msg::Watch watch);
// A refusal answers as `error`; a new view gets its "view_screen" row and
// its picture (live_view_follow_up).
boost::asio::awaitable<Answer> answer_live_view(Asking asking, protocol::msg::LiveView live);
// Each of these answers `done`.
boost::asio::awaitable<Answer> answer_control(Asking asking, protocol::msg::Control control);
boost::asio::awaitable<Answer> answer_start_class(Asking asking, protocol::msg::StartClass start);
boost::asio::awaitable<Answer> answer_end_class(Asking asking, protocol::msg::EndClass end);
boost::asio::awaitable<Answer> answer_present(Asking asking, protocol::msg::Present present);
boost::asio::awaitable<Answer> answer_stop_presenting(Asking asking, protocol::msg::StopPresenting stop);

}  // namespace lab::hub::console
