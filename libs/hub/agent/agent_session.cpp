/*
 * Ends a PC's WebSocket as soon as it is handed over, with code 1000 and an empty reason, and
 * awaits that close before finishing.
 */
#include "hub/agent/agent_session.hpp"

#include "hub/core/state.hpp"

namespace lab::hub::agent {

namespace {
constexpr std::uint16_t kNormalClosure = 1000;
}  // namespace

boost::asio::awaitable<void> agent_session(std::shared_ptr<core::HubState> state, std::string device_id,
                                           std::string fingerprint, net::WsLink link) {
  (void)state;
  (void)device_id;
  (void)fingerprint;
  auto closing = link.close(kNormalClosure, "");
  (void)co_await std::move(closing);
}

}  // namespace lab::hub::agent
