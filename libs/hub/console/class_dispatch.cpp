#include "hub/console/class_dispatch.hpp"

#include <vector>

#include "hub/classes/watching_requests.hpp"

namespace lab::hub::console {

namespace {

namespace asio = boost::asio;
namespace pr = protocol;

bool is_admin(const Asking& asking) {
  return asking.user.role == pr::Role::admin;
}

}  // namespace

asio::awaitable<Answer> answer_input(Kept<ClassMessageParts> parts, Asking asking, pr::msg::Input input) {
  const classes::WatchParts& watch = parts->classes.watch;
  (void)classes::handle_input(watch.watching, watch.devices, asking.context.console, input.device, input.events);
  co_return std::nullopt;
}

asio::awaitable<Answer> answer_watch(Kept<ClassMessageParts> parts, Asking asking, pr::msg::Watch watch) {
  auto watching = blocking(*asking.pool, [&] {
    return classes::handle_watch(parts->classes.watch, asking.context.console, is_admin(asking), asking.actor,
                                 watch.devices);
  });
  const std::vector<Picture> pictures = co_await std::move(watching);
  offer_latest_pictures(asking.context, pictures);
  co_return std::nullopt;
}

asio::awaitable<Answer> answer_live_view(Kept<ClassMessageParts> parts, Asking asking, pr::msg::LiveView live) {
  auto viewing = blocking(*asking.pool, [&] {
    return classes::handle_live_view(parts->classes.watch, asking.context.console, is_admin(asking), live.device);
  });
  classes::LiveViewResult result = co_await std::move(viewing);
  LiveViewOutcome outcome{.refusal = std::move(result.refusal), .viewed = std::move(result.viewed)};
  if (result.latest_picture) outcome.latest_picture = std::move(result.latest_picture);
  auto following = live_view_follow_up(parts->classes.watch.audit, asking.pool, asking.replies, asking.context,
                                       asking.actor, std::move(outcome));
  co_await std::move(following);
  co_return std::nullopt;
}

asio::awaitable<Answer> answer_control(Kept<ClassMessageParts> parts, Asking asking, pr::msg::Control control) {
  auto controlling = blocking(*asking.pool, [&] {
    return classes::handle_control(parts->classes.watch, asking.context.console, asking.user.name, asking.actor,
                                   control.device);
  });
  auto error = co_await std::move(controlling);
  co_return done_of(control.request_id, std::move(error));
}

asio::awaitable<Answer> answer_start_class(Kept<ClassMessageParts> parts, Asking asking, pr::msg::StartClass start) {
  auto starting = blocking(*asking.pool, [&] {
    return classes::handle_start_class(parts->classes, asking.actor, asking.user.name, start.name);
  });
  auto error = co_await std::move(starting);
  co_return done_of(start.request_id, std::move(error));
}

asio::awaitable<Answer> answer_end_class(Kept<ClassMessageParts> parts, Asking asking, pr::msg::EndClass end) {
  auto ending = blocking(*asking.pool, [&] { classes::handle_end_class(parts->classes, asking.actor); });
  co_await std::move(ending);
  co_return done_of(end.request_id, std::nullopt);
}

asio::awaitable<Answer> answer_present(Kept<ClassMessageParts> parts, Asking asking, pr::msg::Present present) {
  auto presenting = blocking(*asking.pool, [&] {
    return classes::handle_present(parts->present, asking.context.console, asking.user.name, asking.actor,
                                   present.targets, present.mode);
  });
  auto error = co_await std::move(presenting);
  co_return done_of(present.request_id, std::move(error));
}

asio::awaitable<Answer> answer_stop_presenting(Kept<ClassMessageParts> parts, Asking asking,
                                               pr::msg::StopPresenting stop) {
  auto stopping = blocking(*asking.pool, [&] {
    return classes::handle_stop_presenting(parts->present, asking.context.console, is_admin(asking), asking.actor);
  });
  auto error = co_await std::move(stopping);
  co_return done_of(stop.request_id, std::move(error));
}

}  // namespace lab::hub::console
