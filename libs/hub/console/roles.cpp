#include "hub/console/roles.hpp"

#include <type_traits>

namespace lab::hub::console {

namespace pr = protocol;

bool admin_only(const pr::ConsoleMessage& message) {
  return std::visit(
      [](const auto& variant) {
        using M = std::decay_t<decltype(variant)>;
        return std::is_same_v<M, pr::msg::Audit> || std::is_same_v<M, pr::msg::AddUser> ||
               std::is_same_v<M, pr::msg::RemoveUser> || std::is_same_v<M, pr::msg::ResetPin> ||
               std::is_same_v<M, pr::msg::RenameLab> || std::is_same_v<M, pr::msg::OpenPairing> ||
               std::is_same_v<M, pr::msg::ClosePairing> || std::is_same_v<M, pr::msg::ApprovePairing> ||
               std::is_same_v<M, pr::msg::RejectPairing> || std::is_same_v<M, pr::msg::RenamePc> ||
               std::is_same_v<M, pr::msg::Unpair> || std::is_same_v<M, pr::msg::SetRoom> ||
               std::is_same_v<M, pr::msg::SetSeat> || std::is_same_v<M, pr::msg::CheckUpdate> ||
               std::is_same_v<M, pr::msg::UpdatePcs> || std::is_same_v<M, pr::msg::SetUsageReports> ||
               std::is_same_v<M, pr::msg::PreviewUsageReport>;
      },
      message);
}

bool session_message(const pr::ConsoleMessage& message) {
  return std::holds_alternative<pr::msg::Hello>(message) || std::holds_alternative<pr::msg::Setup>(message) ||
         std::holds_alternative<pr::msg::Login>(message) || std::holds_alternative<pr::msg::Resume>(message) ||
         std::holds_alternative<pr::msg::Logout>(message);
}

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

std::optional<pr::ConsoleEvent> not_available_answer(const pr::ConsoleMessage& message) {
  const std::string unavailable(kNotAvailable);
  if (auto* command = std::get_if<pr::msg::Command>(&message))
    return refused_whole(command->request_id, std::string(pr::action_name(command->action)), unavailable);
  if (auto* wake = std::get_if<pr::msg::Wake>(&message)) return refused_whole(wake->request_id, "wake", unavailable);
  if (auto* update = std::get_if<pr::msg::UpdatePcs>(&message))
    return refused_whole(update->request_id, "update", unavailable);
  if (std::holds_alternative<pr::msg::Watch>(message) || std::holds_alternative<pr::msg::LiveView>(message) ||
      std::holds_alternative<pr::msg::Input>(message))
    return std::nullopt;
  auto id = request_id_of(message);
  if (!id) return std::nullopt;
  return pr::ev::Done{.request_id = std::move(*id), .ok = false, .error = unavailable};
}

}  // namespace lab::hub::console
