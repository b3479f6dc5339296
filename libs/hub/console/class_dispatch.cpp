#include "hub/console/class_dispatch.hpp"

#include <vector>

#include "hub/classes/class_service.hpp"
#include "hub/classes/presenting.hpp"
#include "hub/classes/watching_requests.hpp"
#include "hub/console/dispatcher.hpp"
#include "hub/console/inbox.hpp"

namespace lab::hub::console {

namespace {

namespace asio = boost::asio;
namespace pr = protocol;

}  // namespace

bool class_message(const pr::ConsoleMessage& message) {
  return std::holds_alternative<pr::msg::Watch>(message) || std::holds_alternative<pr::msg::LiveView>(message) ||
         std::holds_alternative<pr::msg::Control>(message) || std::holds_alternative<pr::msg::Input>(message) ||
         std::holds_alternative<pr::msg::StartClass>(message) || std::holds_alternative<pr::msg::EndClass>(message) ||
         std::holds_alternative<pr::msg::Present>(message) || std::holds_alternative<pr::msg::StopPresenting>(message);
}

asio::awaitable<void> handle_class_message(pr::ConsoleMessage message, std::shared_ptr<assembly::HubState> state,
                                           std::shared_ptr<BlockingPool> pool, ReplySender replies,
                                           ConsoleContext context, core::ConsoleUser user, std::string actor) {
  const bool is_admin = user.role == pr::Role::admin;
  const std::uint64_t console = context.console;
  if (auto* input = std::get_if<pr::msg::Input>(&message)) {
    // Input comes often and touches no store: handled here, on the
    // console's own task.
    (void)classes::handle_input(state->watching, state->devices, console, input->device, input->events);
    co_return;
  }
  if (auto* watch = std::get_if<pr::msg::Watch>(&message)) {
    auto watching = blocking(
        *pool, [&] { return classes::handle_watch(state->watch_parts(), console, is_admin, actor, watch->devices); });
    const std::vector<Picture> pictures = co_await std::move(watching);
    offer_latest_pictures(context, pictures);
    co_return;
  }
  if (auto* live = std::get_if<pr::msg::LiveView>(&message)) {
    auto viewing = blocking(
        *pool, [&] { return classes::handle_live_view(state->watch_parts(), console, is_admin, live->device); });
    classes::LiveViewResult result = co_await std::move(viewing);
    LiveViewOutcome outcome{.refusal = std::move(result.refusal), .viewed = std::move(result.viewed)};
    if (result.latest_picture) outcome.latest_picture = std::move(result.latest_picture);
    auto following = live_view_follow_up(state->audit, pool, replies, context, actor, std::move(outcome));
    co_await std::move(following);
    co_return;
  }

  std::optional<pr::ev::Done> answer;
  if (auto* control = std::get_if<pr::msg::Control>(&message)) {
    auto controlling = blocking(*pool, [&] {
      return classes::handle_control(state->watch_parts(), console, user.name, actor, control->device);
    });
    auto error = co_await std::move(controlling);
    answer = done_of(control->request_id, std::move(error));
  } else if (auto* start = std::get_if<pr::msg::StartClass>(&message)) {
    auto starting = blocking(
        *pool, [&] { return classes::handle_start_class(state->class_parts(), actor, user.name, start->name); });
    auto error = co_await std::move(starting);
    answer = done_of(start->request_id, std::move(error));
  } else if (auto* end = std::get_if<pr::msg::EndClass>(&message)) {
    auto ending = blocking(*pool, [&] { classes::handle_end_class(state->class_parts(), actor); });
    co_await std::move(ending);
    answer = done_of(end->request_id, std::nullopt);
  } else if (auto* present = std::get_if<pr::msg::Present>(&message)) {
    auto presenting = blocking(*pool, [&] {
      return classes::handle_present(state->present_parts(), console, user.name, actor, present->targets,
                                     present->mode);
    });
    auto error = co_await std::move(presenting);
    answer = done_of(present->request_id, std::move(error));
  } else if (auto* stop = std::get_if<pr::msg::StopPresenting>(&message)) {
    auto stopping = blocking(
        *pool, [&] { return classes::handle_stop_presenting(state->present_parts(), console, is_admin, actor); });
    auto error = co_await std::move(stopping);
    answer = done_of(stop->request_id, std::move(error));
  }
  if (!answer) co_return;
  auto replying = reply_to_console(replies, std::move(*answer));
  co_await std::move(replying);
}

}  // namespace lab::hub::console
