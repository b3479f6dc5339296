#pragma once

// Shutting the PC down, restarting it and logging a session out, for the
// teacher's power actions. Here systemctl and loginctl do it, run by path
// under the agent's root through the ToolRunner and waited for (they return
// at once; 10 s at most). A tool that cannot start or ends with another exit
// than 0 is a failure, with the tool's output:
//   "could not run shutdown.exe: {error}" (shut down, restart),
//   "could not log out: {error}" (log out)
// as the Error's detail, the text the teacher is shown.

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "platform/session_provider.hpp"
#include "platform/tool_runner.hpp"

namespace lab::platform {

inline constexpr std::chrono::milliseconds kPowerToolLimit{10'000};

class PowerControl {
 public:
  virtual ~PowerControl() = default;
  // Blocking: callers run these on the blocking pool.
  [[nodiscard]] virtual Result<> shut_down(bool restart) = 0;
  [[nodiscard]] virtual Result<> log_out(const DesktopSession& session) = 0;
};

// This platform's power control, running its tools under `root`
// (LAB_AGENT_ROOT) through `runner`.
std::unique_ptr<PowerControl> make_power_control(std::shared_ptr<ToolRunner> runner, std::filesystem::path root);

// shutdown.exe's eight arguments for the Windows backend: shut down ("/s")
// or restart ("/r") after 0 seconds, closing programs by force, a planned
// shutdown of kind other, with the comment the user sees.
std::vector<std::string> shutdown_exe_arguments(bool restart);

// systemctl's arguments here: poweroff or reboot, past inhibitors (the
// counterpart of "/f"), with the message the users see.
std::vector<std::string> systemctl_power_arguments(bool restart);

}  // namespace lab::platform
