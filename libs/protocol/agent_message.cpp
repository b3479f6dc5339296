#include "protocol/agent_message.hpp"

#include "protocol/internal/agent_port.hpp"

namespace lab::protocol {

std::vector<std::string> agent_features() {
  return {"files", "power_countdown", "web", "control"};
}

std::string write_agent_message(const AgentMessage& message) {
  return detail::write_agent_port(message);
}

Result<AgentMessage> read_agent_message(std::string_view text) {
  return detail::read_agent_port<AgentMessage>(text);
}

void write_device_info(std::string& out, const DeviceInfo& info) {
  if (!out.empty() && out.back() != '{') out.push_back(',');
  out.append("\"device\":");
  write_value(out, info);
}

}  // namespace lab::protocol
