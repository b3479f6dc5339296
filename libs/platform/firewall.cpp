#include "platform/firewall.hpp"

#include <fmt/core.h>

namespace lab::platform {
namespace {

bool says_not_there(std::string_view output) {
  return output.find("No such file or directory") != std::string_view::npos ||
         output.find("No rules match") != std::string_view::npos;
}

}  // namespace

Result<> firewall_change_outcome(const Result<ToolOutput>& run) {
  if (!run) return fail(Errc::io, fmt::format("could not run netsh: {}", run.error().describe()));
  if (run->exit_code != 0) return fail(Errc::refused, fmt::format("Windows Firewall refused: {}", run->output));
  return {};
}

Result<> firewall_delete_outcome(const Result<ToolOutput>& run) {
  if (run && run->exit_code != 0 && says_not_there(run->output)) return {};
  return firewall_change_outcome(run);
}

std::vector<std::string> netsh_delete_rule_arguments() {
  return {"advfirewall", "firewall", "delete", "rule", fmt::format("name={}", kInternetRuleName)};
}

std::vector<std::string> netsh_add_rule_arguments(const InternetRule& rule) {
  std::string remote = "remoteip=";
  bool first = true;
  for (const auto* family : {&rule.ipv4, &rule.ipv6}) {
    for (const auto& item : *family) {
      if (!first) remote += ',';
      remote += item;
      first = false;
    }
  }
  return {"advfirewall", "firewall",     "add",        "rule",        fmt::format("name={}", kInternetRuleName),
          "dir=out",     "action=block", "enable=yes", "profile=any", std::move(remote)};
}

}  // namespace lab::platform
