#include "hub/updates/check_update.hpp"

#include "hub/updates/offered_update.hpp"

namespace lab::hub::updates {

protocol::ev::Update handle_check_update(core::HubState& state, std::optional<std::string> request_id) {
  return update_event(std::move(request_id), state.update_offer.current(), state.folders.updates);
}

}  // namespace lab::hub::updates
