#include "protocol/agent_message.hpp"

#include <cmath>
#include <variant>

#include "protocol/internal/agent_port.hpp"

namespace lab::protocol {

std::vector<std::string> agent_features() {
  return {"files", "power_countdown", "web", "control"};
}

std::string write_agent_message(const AgentMessage& message) {
  return detail::write_agent_port(message);
}

Result<AgentMessage> read_agent_message(std::string_view text) {
  auto message = detail::read_agent_port<AgentMessage>(text);
  if (!message) return message;
  // A number beyond the float range narrows to an infinity, which would be
  // written as null and could not be read again: such a report reads as
  // unreadable, as a null load does.
  if (const auto* report = std::get_if<agent_message::State>(&*message);
      report && !std::isfinite(report->state.cpu_percent)) {
    return fail(Errc::invalid_input, "cpu_percent is not a finite number");
  }
  return message;
}

void write_device_info(std::string& out, const DeviceInfo& info) {
  if (!out.empty() && out.back() != '{') out.push_back(',');
  out.append("\"device\":");
  write_value(out, info);
}

}  // namespace lab::protocol
