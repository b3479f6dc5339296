#pragma once

// A stand-in for a system tool (nft, systemctl, loginctl, resolvectl) that
// records how it was run. Each run appends its arguments as one JSON array
// line to "<tool>.log", prints the answer scripted for that run and exits
// with its code. Tests put one where the agent looks for the real tool,
// under a LAB_AGENT_ROOT of their own.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lab::platform::testing {

class RecordingTool {
 public:
  // Installs the tool at `path` (its folders are made), answering every run
  // with exit code 0 and no output until told otherwise.
  explicit RecordingTool(std::filesystem::path path);

  const std::filesystem::path& path() const { return path_; }

  // Every later run answers this way (unless a run has its own answer).
  void answer(int exit_code, const std::string& output = "") const;
  // The `run`-th run (from 1, counted over the tool's whole life) answers
  // this way.
  void answer_run(int run, int exit_code, const std::string& output = "") const;

  // The arguments of each run so far, oldest first.
  std::vector<std::vector<std::string>> runs() const;

 private:
  std::filesystem::path path_;
};

// Reads one line the tool wrote back into its arguments; none when it does
// not read.
std::optional<std::vector<std::string>> read_recorded_run(std::string_view line);

}  // namespace lab::platform::testing
