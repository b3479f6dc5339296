#include "hub/lab/lab_name.hpp"

#include "base/log.hpp"
#include "hub/core/blocking.hpp"
#include "hub/core/events.hpp"
#include "hub/store/settings.hpp"

namespace lab::hub::lab {

namespace {
const log::Logger kLog{"lab_hub"};
}  // namespace

boost::asio::awaitable<std::optional<std::string>> set_lab_name(std::shared_ptr<core::HubState> state,
                                                                std::shared_ptr<core::BlockingPool> pool,
                                                                std::string name) {
  auto saving = core::blocking(*pool, [&] { return store::save_setting(state->store, "lab_name", name); });
  auto saved = co_await std::move(saving);
  if (!saved) {
    kLog.debug("lab name not saved: {}", saved.error().describe());
    co_return std::string("Could not save the lab name.");
  }
  state->lab.set_name(name);
  // The hub is announced on the LAN under its name once the announcement
  // exists; until then there is nothing to renew. The connected PCs hear of
  // the new name once the hub serves PCs.
  core::broadcast_to_consoles(state->events, protocol::ev::Lab{.name = std::move(name)});
  co_return std::nullopt;
}

}  // namespace lab::hub::lab
