#pragma once

// Runs the system's tools: always by absolute path, with an argument vector
// (never a shell, never PATH), with no standard input. Power, firewall and
// DNS steps of PC control go through it, so tests put recording tools in
// their place.

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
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

}  // namespace lab::platform
