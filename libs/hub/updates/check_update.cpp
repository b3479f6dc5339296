/*
 * Joins the folder scan to the console: the hub's config supplies the trusted keys, the scan runs
 * on the blocking pool, and its result becomes an `update` event. The scan has already stored the
 * same result as the current offer when the event is built.
 */
#include "hub/updates/check_update.hpp"

#include "hub/updates/offered_update.hpp"

namespace lab::hub::updates {

UpdateKeys update_keys(const core::HubConfig& config) {
  return UpdateKeys{.release = config.release_key, .extra = config.extra_update_keys};
}

std::shared_ptr<const core::OfferedUpdate> rescan_updates(core::UpdateOffer& offer,
                                                          const std::optional<std::filesystem::path>& updates_folder,
                                                          const core::HubConfig& config) {
  return find_update_offer(offer, updates_folder, update_keys(config));
}

boost::asio::awaitable<protocol::ev::Update> handle_check_update(
    BlockingPool& pool, core::UpdateOffer& offer, const std::optional<std::filesystem::path>& updates_folder,
    const core::HubConfig& config, std::optional<std::string> request_id) {
  // The lambda holds references, so the coroutine must stay suspended here until the pool has
  // finished.
  auto scanning = blocking(pool, [&] { return rescan_updates(offer, updates_folder, config); });
  auto found = co_await std::move(scanning);
  co_return update_event(std::move(request_id), found, updates_folder);
}

}  // namespace lab::hub::updates
