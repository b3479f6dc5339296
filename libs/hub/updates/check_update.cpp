#include "hub/updates/check_update.hpp"

#include "hub/updates/offered_update.hpp"

namespace lab::hub::updates {

protocol::ev::Update handle_check_update(const core::UpdateOffer& offer,
                                         const std::optional<std::filesystem::path>& updates_folder,
                                         std::optional<std::string> request_id) {
  return update_event(std::move(request_id), offer.current(), updates_folder);
}

}  // namespace lab::hub::updates
