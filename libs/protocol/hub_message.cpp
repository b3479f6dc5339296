#include "protocol/hub_message.hpp"

#include "protocol/internal/agent_port.hpp"

namespace lab::protocol {

std::string write_hub_message(const HubMessage& message) {
  return detail::write_agent_port(message);
}

Result<HubMessage> parse_hub_message_json(std::string_view text) {
  return detail::read_agent_port<HubMessage>(text);
}

}  // namespace lab::protocol
