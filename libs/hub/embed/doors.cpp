#include "hub/embed/doors.hpp"

#include <utility>

#include "base/async/blocking.hpp"
#include "hub/agent_port/agent_session.hpp"
#include "hub/agent_port/pairing_session.hpp"
#include "hub/assembly/hub_state.hpp"
#include "hub/console/dispatcher.hpp"
#include "hub/console/session.hpp"
#include "hub/net/ws_link.hpp"
#include "hub/pcs/commands.hpp"
#include "hub/shares/share_settling.hpp"

namespace lab::hub::embed {

namespace {

// What each PC's session on "/agent" works with.
agent_port::AgentSessionParts agent_session_parts(assembly::HubState& hub, BlockingPool& pool,
                                                  Kept<pcs::CommandParts> commands) {
  return agent_port::AgentSessionParts{
      .hello_deadline = hub.config.hello_deadline,
      .lab = hub.lab,
      .clock = hub.clock,
      .store = hub.store,
      .renewal = agent_port::Renewal{.pool = pool,
                                     .store = hub.store,
                                     .ca = hub.trust.ca,
                                     .audit = hub.audit,
                                     .clock = hub.clock,
                                     .renew_after = hub.config.cert_renew_after},
      .thumbnails = agent_port::ThumbnailPath{hub.config, hub.watching, hub.devices, hub.pictures, hub.clock},
      .messages = agent_port::MessageParts{.devices = hub.devices,
                                           .events = hub.events,
                                           .usage = hub.usage,
                                           .pending = hub.pending,
                                           .share_end = {hub.shares, hub.audit, hub.devices, hub.events, hub.clock},
                                           .clock = hub.clock},
      .presence = agent_port::PcPresence{.config = hub.config,
                                         .presentation = hub.presentation,
                                         .devices = hub.devices,
                                         .watching = hub.watching,
                                         .events = hub.events,
                                         .counter = hub.console_counter},
      .commands = std::move(commands)};
}

// What each console's session works with; its logged-in messages go to the
// dispatcher, the one place below embed/ that works with the whole state.
console::ConsoleSessionParts console_session_parts(const std::shared_ptr<assembly::HubState>& state,
                                                   const std::shared_ptr<BlockingPool>& pool) {
  assembly::HubState& hub = *state;
  const shares::ShareEnd shares{hub.shares, hub.audit, hub.devices, hub.events, hub.clock};
  return console::ConsoleSessionParts{
      .store = hub.store,
      .lab = hub.lab,
      .lab_fingerprint = hub.trust.lab_fingerprint,
      .console_counter = hub.console_counter,
      .consoles = hub.consoles,
      .events = hub.events,
      .pictures = hub.pictures,
      .accounts = hub.account_parts(*pool),
      .lab_admin = hub.lab_admin_parts(*pool),
      .hub =
          console::ConsoleHubParts{
              .sessions = hub.sessions,
              .clock = hub.clock,
              .devices = hub.devices,
              .watching = hub.watching,
              .departure = {.watch = hub.watch_parts(), .present = hub.present_parts(), .shares = shares},
              .frames = {.present = hub.present_parts(), .shares = shares},
              .login_views = {.devices = hub.devices,
                              .lab = hub.lab,
                              .presentation = hub.presentation,
                              .running_class = hub.running_class,
                              .pairing = hub.pairing,
                              .store = hub.store,
                              .update_offer = hub.update_offer,
                              .updates_folder = hub.folders.updates,
                              .config = hub.config,
                              .clock = hub.clock}},
      .dispatch = [state, pool](protocol::ConsoleMessage message, core::ConsoleUser user,
                                std::shared_ptr<console::ConsoleInbox> inbox, console::ConsoleContext context) {
        return console::handle_console_message(std::move(message), state, pool, std::move(inbox), std::move(context),
                                               std::move(user));
      }};
}

}  // namespace

std::shared_ptr<console::ConsoleDoor> make_console_door(std::shared_ptr<assembly::HubState> state,
                                                        std::shared_ptr<BlockingPool> pool,
                                                        std::shared_ptr<SessionRegistry> sessions,
                                                        console::ConsoleDoorOptions options) {
  console::ConsoleSessionStart start = [parts = keep(state, pool, console_session_parts(state, pool)), pool](
                                           net::WsLink link, net::Peer peer,
                                           std::optional<std::chrono::milliseconds> login_deadline) {
    return console::console_session(std::move(link), parts, pool, std::move(peer), login_deadline);
  };
  return std::make_shared<console::ConsoleDoor>(std::move(start), std::move(sessions), options);
}

std::shared_ptr<agent_port::AgentDoor> make_agent_door(std::shared_ptr<assembly::HubState> state,
                                                       std::shared_ptr<BlockingPool> pool,
                                                       std::shared_ptr<SessionRegistry> sessions,
                                                       agent_port::PairingLimits pairing) {
  assembly::HubState& hub = *state;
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
          [parts = keep(state, pool, agent_session_parts(hub, *pool, keep(state, pool, hub.command_parts(*pool)))),
           pool](net::WsLink link, std::string device_id, std::string fingerprint, net::Peer peer) {
            return agent_port::agent_session(parts, pool, std::move(device_id), std::move(fingerprint), std::move(peer),
                                             std::move(link));
          },
      .pairing =
          [parts = keep(state, pool,
                        agent_port::PairingSessionParts{
                            .pairing = hub.pairing, .clock = hub.clock, .admit = hub.admit_parts(*pool)})](
              net::WsLink link, net::Peer peer, agent_port::PairingLimits limits) {
            return agent_port::pairing_session(parts, std::move(peer), std::move(link), limits);
          }};
  return std::make_shared<agent_port::AgentDoor>(keep(state, parts), std::move(starts), std::move(pool),
                                                 std::move(sessions), pairing);
}

}  // namespace lab::hub::embed
