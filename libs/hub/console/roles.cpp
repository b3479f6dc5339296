#include "hub/console/roles.hpp"

#include <type_traits>

namespace lab::hub::console {

namespace pr = protocol;

std::optional<std::string> request_id_of(const pr::ConsoleMessage& message) {
  return std::visit(
      [](const auto& variant) -> std::optional<std::string> {
        if constexpr (requires { variant.request_id; }) {
          return variant.request_id;
        } else {
          return std::nullopt;
        }
      },
      message);
}

pr::ev::Done admin_only_error(std::string request_id) {
  return {.request_id = std::move(request_id), .ok = false, .error = "Only lab admins can do this."};
}

namespace {

pr::ev::CommandResult refused_whole(std::string request_id, std::string action, std::string error) {
  return {.result = {.request_id = std::move(request_id),
                     .action = std::move(action),
                     .sent = 0,
                     .ok = 0,
                     .failed = {{.device_id = "*", .error = std::move(error)}}}};
}

}  // namespace

std::optional<pr::ev::CommandResult> update_refusal(const pr::msg::Command& command) {
  if (!std::holds_alternative<pr::action::Update>(command.action)) return std::nullopt;
  return refused_whole(command.request_id, "update", "Updates come from Settings → Student PCs.");
}

}  // namespace lab::hub::console
