#pragma once

// Runs the system's tools: always by absolute path, with an argument vector
// (never a shell, never PATH), with no standard input. Power, firewall and
// DNS steps of PC control go through it, so tests put recording tools in
// their place.

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace lab::platform {

// What a tool that ran said: its exit code and its standard output and
// standard error together, as UTF-8 with bad sequences replaced, trimmed.
struct ToolOutput {
  int exit_code = 0;
  std::string output;
};

class ToolRunner {
 public:
  virtual ~ToolRunner() = default;

  // Runs `tool` with `arguments` and waits for its end, at most `limit`
  // (then it is killed and the answer is a timeout). An error when it could
  // not be started. Blocking: callers run it on the blocking pool.
  [[nodiscard]] virtual Result<ToolOutput> run(const std::filesystem::path& tool,
                                               const std::vector<std::string>& arguments,
                                               std::chrono::milliseconds limit) = 0;
};

// The runner of this platform.
std::unique_ptr<ToolRunner> make_tool_runner();

// The Windows rule for a system tool: `system_root` (the SystemRoot
// variable; unset or empty counts as "C:\Windows"), then "System32", then
// `tool`, as a Windows path text.
std::string system32_tool_path(std::optional<std::string_view> system_root, std::string_view tool);

// The command for the tool at `path` (an absolute path: under
// LAB_AGENT_ROOT here, system32_tool_path on Windows): the path when an
// ordinary file is there, none otherwise. Blocking (one stat).
std::optional<std::filesystem::path> system_tool_command(const std::filesystem::path& path);

// How long run_capture_output lets a tool run before it gives up on it.
inline constexpr std::chrono::milliseconds kCaptureLimit{60'000};

// Runs the tool at `path` with `arguments` and returns what it printed
// (trimmed, bad UTF-8 replaced), whatever its exit status: none when there
// is no such tool, it cannot be started or it runs past kCaptureLimit.
// Blocking.
std::optional<std::string> run_capture_output(ToolRunner& runner, const std::filesystem::path& path,
                                              const std::vector<std::string>& arguments);

}  // namespace lab::platform
