#include "hub/console/login_sequence.hpp"

#include "hub/accounts/users_view.hpp"
#include "hub/console/views.hpp"
#include "hub/updates/check_update.hpp"
#include "hub/usage/usage_view.hpp"

namespace lab::hub::console {

namespace pr = protocol;

boost::asio::awaitable<std::vector<pr::ConsoleEvent>> login_sequence(const LoginViewParts& parts,
                                                                     std::shared_ptr<BlockingPool> pool,
                                                                     pr::Role role) {
  std::vector<pr::ConsoleEvent> sequence;
  sequence.emplace_back(pr::ev::Snapshot{.devices = devices_view(parts.devices)});
  sequence.emplace_back(pr::ev::Room{.room = room_view(parts.lab)});
  sequence.emplace_back(pr::ev::Presenting{.presenting = presentation_view(parts.presentation)});
  pr::ev::Class running;
  if (auto held = parts.running_class.current()) running.class_ = std::move(held->view);
  sequence.emplace_back(std::move(running));
  if (role != pr::Role::admin) co_return sequence;
  sequence.emplace_back(pr::ev::Pairing{.pairing = pairing_view(parts.pairing, parts.clock)});
  auto listing = accounts::users_view(*pool, parts.store);
  auto users = co_await std::move(listing);
  sequence.emplace_back(pr::ev::Users{.users = std::move(users)});
  auto checking =
      updates::handle_check_update(*pool, parts.update_offer, parts.updates_folder, parts.config, std::nullopt);
  auto update = co_await std::move(checking);
  sequence.emplace_back(std::move(update));
  const bool sends = parts.config.report_url.has_value();
  auto reading = blocking(*pool, [&store = parts.store, sends] { return usage::usage_view(store, sends); });
  auto usage = co_await std::move(reading);
  sequence.emplace_back(pr::ev::Usage{.usage = std::move(usage)});
  co_return sequence;
}

}  // namespace lab::hub::console
