#include "hub/embed/doors.hpp"

#include <utility>

#include "base/async/blocking.hpp"
#include "hub/agent_port/agent_session.hpp"
#include "hub/agent_port/pairing_session.hpp"
#include "hub/console/session.hpp"
#include "hub/core/state.hpp"
#include "hub/net/ws_link.hpp"

namespace lab::hub::embed {

std::shared_ptr<console::ConsoleDoor> make_console_door(std::shared_ptr<core::HubState> state,
                                                        std::shared_ptr<BlockingPool> pool,
                                                        std::shared_ptr<SessionRegistry> sessions,
                                                        console::ConsoleDoorOptions options) {
  console::ConsoleSessionStart start = [state = std::move(state), pool = std::move(pool)](
                                           net::WsLink link, net::Peer peer,
                                           std::optional<std::chrono::milliseconds> login_deadline) {
    return console::console_session(std::move(link), state, pool, std::move(peer), login_deadline);
  };
  return std::make_shared<console::ConsoleDoor>(std::move(start), std::move(sessions), options);
}

std::shared_ptr<agent_port::AgentDoor> make_agent_door(std::shared_ptr<core::HubState> state,
                                                       std::shared_ptr<BlockingPool> pool,
                                                       std::shared_ptr<SessionRegistry> sessions,
                                                       agent_port::PairingLimits pairing) {
  core::HubState& hub = *state;
  const agent_port::AgentDoorParts parts{.downloads = {.store = hub.store,
                                                       .shares = hub.shares,
                                                       .share_downloads = hub.share_downloads,
                                                       .update_downloads = hub.update_downloads,
                                                       .update_offer = hub.update_offer,
                                                       .share_download_limit = hub.config.share_download_limit,
                                                       .update_download_limit = hub.config.update_download_limit},
                                         .write_timeout = hub.config.agent_write_timeout};
  agent_port::AgentSessionStarts starts{
      .agent =
          [state, pool](net::WsLink link, std::string device_id, std::string fingerprint, net::Peer peer) {
            return agent_port::agent_session(state, pool, std::move(device_id), std::move(fingerprint), std::move(peer),
                                             std::move(link));
          },
      .pairing =
          [state, pool](net::WsLink link, net::Peer peer, agent_port::PairingLimits limits) {
            return agent_port::pairing_session(state, pool, std::move(peer), std::move(link), limits);
          }};
  return std::make_shared<agent_port::AgentDoor>(keep(state, parts), std::move(starts), std::move(pool),
                                                 std::move(sessions), pairing);
}

}  // namespace lab::hub::embed
