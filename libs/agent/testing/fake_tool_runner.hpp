#pragma once

// A ToolRunner that runs nothing: it records every run (tool, arguments,
// limit) and answers from a script by the tool's file name ("systemctl"),
// exit 0 with no output by default. Thread-safe: the blocking pool calls it.

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/tool_runner.hpp"

namespace lab::agent::testing {

class FakeToolRunner final : public platform::ToolRunner {
 public:
  struct Run {
    std::filesystem::path tool;
    std::vector<std::string> arguments;
    std::chrono::milliseconds limit{0};
  };

  // What runs of the tool named `name` answer from now on.
  void answer(const std::string& name, Result<platform::ToolOutput> result) {
    std::lock_guard lock(mutex_);
    answers_.insert_or_assign(name, std::move(result));
  }
  std::vector<Run> runs() const {
    std::lock_guard lock(mutex_);
    return runs_;
  }

  Result<platform::ToolOutput> run(const std::filesystem::path& tool, const std::vector<std::string>& arguments,
                                   std::chrono::milliseconds limit) override {
    std::lock_guard lock(mutex_);
    runs_.push_back({tool, arguments, limit});
    auto found = answers_.find(tool.filename().string());
    if (found == answers_.end()) return platform::ToolOutput{};
    return found->second;
  }

 private:
  mutable std::mutex mutex_;
  std::map<std::string, Result<platform::ToolOutput>> answers_;  // under mutex_
  std::vector<Run> runs_;                                        // under mutex_
};

}  // namespace lab::agent::testing
