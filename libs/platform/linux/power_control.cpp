#include "platform/power_control.hpp"

#include <fmt/format.h>

namespace lab::platform {
namespace {

// Why a tool run failed, in words, with what it printed; none when it ended
// with 0.
std::optional<std::string> failure_of(const std::filesystem::path& tool, const Result<ToolOutput>& ran) {
  if (!ran) return ran.error().describe();
  if (ran->exit_code == 0) return std::nullopt;
  auto text = fmt::format("{} ended with exit code {}", tool.filename().string(), ran->exit_code);
  if (!ran->output.empty()) text += ": " + ran->output;
  return text;
}

class LinuxPowerControl final : public PowerControl {
 public:
  LinuxPowerControl(std::shared_ptr<ToolRunner> runner, std::filesystem::path root)
      : runner_(std::move(runner)), root_(std::move(root)) {}

  Result<> shut_down(bool restart) override {
    const auto tool = root_ / "usr/bin/systemctl";
    auto ran = runner_->run(tool, systemctl_power_arguments(restart), kPowerToolLimit);
    if (auto failure = failure_of(tool, ran)) return fail(Errc::io, "could not run shutdown.exe: " + *failure);
    return {};
  }

  Result<> log_out(const DesktopSession& session) override {
    const auto tool = root_ / "usr/bin/loginctl";
    auto ran = runner_->run(tool, {"terminate-session", session.id}, kPowerToolLimit);
    if (auto failure = failure_of(tool, ran)) return fail(Errc::io, "could not log out: " + *failure);
    return {};
  }

 private:
  std::shared_ptr<ToolRunner> runner_;
  std::filesystem::path root_;
};

}  // namespace

std::unique_ptr<PowerControl> make_power_control(std::shared_ptr<ToolRunner> runner, std::filesystem::path root) {
  return std::make_unique<LinuxPowerControl>(std::move(runner), std::move(root));
}

}  // namespace lab::platform
