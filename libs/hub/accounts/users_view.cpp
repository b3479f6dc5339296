/*
 * Turns the stored accounts into the list consoles see, and sends that list out again when a login
 * changes it. A login runs from create_session through touch_last_login to broadcast_users, which
 * fetches the list with users_view. Store work in the coroutines goes through the blocking pool,
 * so the threads that run them are not held up by the database.
 */
#include "hub/accounts/users_view.hpp"

#include <utility>

#include "base/log.hpp"
#include "hub/store/users.hpp"

namespace lab::hub::accounts {
namespace {

const log::Logger kLog{"lab_hub"};

}  // namespace

std::vector<protocol::AccountView> users_view(store::Store& store) {
  auto accounts = store::list_users(store);
  if (!accounts) {
    kLog.warn("could not read accounts: {}", accounts.error().describe());
    return {};
  }
  std::vector<protocol::AccountView> view;
  view.reserve(accounts->size());
  // The listing is dropped afterwards, so names are moved out of it. Only these four fields reach
  // a console, whatever else a stored account holds.
  for (auto& account : *accounts) {
    view.push_back(protocol::AccountView{.name = std::move(account.name),
                                         .role = account.role,
                                         .created = account.created,
                                         .last_login = account.last_login});
  }
  return view;
}

boost::asio::awaitable<std::vector<protocol::AccountView>> users_view(BlockingPool& pool, store::Store& store) {
  auto listing = blocking(pool, [&store] { return users_view(store); });
  co_return co_await std::move(listing);
}

boost::asio::awaitable<void> broadcast_users(BlockingPool& pool, store::Store& store, core::EventBroadcast& events) {
  auto listing = users_view(pool, store);
  auto users = co_await std::move(listing);
  core::broadcast_to_consoles(events, protocol::ev::Users{.users = std::move(users)});
}

boost::asio::awaitable<protocol::AuthResult> create_session(AccountParts hub, std::string name, protocol::Role role) {
  std::string token = hub.sessions.create(name, role, hub.clock.wall_ms());
  // The name is copied here, since the result below still needs it. A failed update is logged
  // inside and does not undo the login.
  auto touching = touch_last_login(hub, name);
  co_await std::move(touching);
  co_return protocol::AuthResult{.ok = true,
                                 .error = std::nullopt,
                                 .user = protocol::UserView{.name = std::move(name), .role = role},
                                 .token = std::move(token)};
}

boost::asio::awaitable<void> touch_last_login(AccountParts hub, std::string name) {
  const std::uint64_t now = hub.clock.wall_ms();
  // The references point into this coroutine's frame, which lives on while it waits. The time was
  // read before queueing, so a busy pool does not shift it.
  auto touching = blocking(hub.pool, [&hub, &name, now] { return store::set_last_login(hub.store, name, now); });
  auto touched = co_await std::move(touching);
  if (!touched) {
    kLog.warn("last login not saved: {}", touched.error().describe());
    co_return;
  }
  auto broadcasting = broadcast_users(hub.pool, hub.store, hub.events);
  co_await std::move(broadcasting);
}

}  // namespace lab::hub::accounts
