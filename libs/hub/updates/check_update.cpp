#include "hub/updates/check_update.hpp"

#include "hub/updates/offered_update.hpp"

namespace lab::hub::updates {

UpdateKeys update_keys(const core::HubConfig& config) {
  return UpdateKeys{.release = config.release_key, .extra = config.extra_update_keys};
}

std::shared_ptr<const core::OfferedUpdate> rescan_updates(core::HubState& state) {
  return find_update_offer(state.update_offer, state.folders.updates, update_keys(state.config));
}

boost::asio::awaitable<protocol::ev::Update> handle_check_update(std::shared_ptr<core::HubState> state,
                                                                 std::shared_ptr<core::BlockingPool> pool,
                                                                 std::optional<std::string> request_id) {
  auto scanning = core::blocking(*pool, [&state] { return rescan_updates(*state); });
  auto offer = co_await std::move(scanning);
  co_return update_event(std::move(request_id), offer, state->folders.updates);
}

}  // namespace lab::hub::updates
