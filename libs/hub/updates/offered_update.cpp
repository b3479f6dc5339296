/*
 * Converts the held offer into what consoles receive: version, size and release key mark, without
 * the manifest text, signature or package path.
 */
#include "hub/updates/offered_update.hpp"

namespace lab::hub::updates {

protocol::UpdateOffer update_offer_view(const core::OfferedUpdate& offer) {
  return {.version = offer.manifest.version, .size = offer.manifest.size, .ploven = offer.ploven};
}

protocol::ev::Update update_event(std::optional<std::string> request_id,
                                  const std::shared_ptr<const core::OfferedUpdate>& offer,
                                  const std::optional<std::filesystem::path>& updates_folder) {
  protocol::ev::Update event{.request_id = std::move(request_id)};
  // With no offer or no folder the matching field stays unset, and the event is still sent.
  if (offer) event.offer = update_offer_view(*offer);
  if (updates_folder) event.folder = updates_folder->string();
  return event;
}

}  // namespace lab::hub::updates
