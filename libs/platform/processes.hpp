#pragma once

// The running processes of this machine: which program each runs and whose
// it is. The PC check finds the agent and the student app this way.

#include <cstdint>
#include <filesystem>
#include <vector>

namespace lab::platform {

struct ProcessInfo {
  int pid = 0;
  std::filesystem::path program;  // the program file it runs
  std::uint32_t uid = 0;          // its owner (the real user id here)
  bool operator==(const ProcessInfo&) const = default;
};

// Every process under <root>/proc whose program can be read (as root: all
// of them), by pid. Blocking.
std::vector<ProcessInfo> list_processes(const std::filesystem::path& root = "/");

// The program this process runs (/proc/self/exe here); empty when unknown.
std::filesystem::path own_program();

}  // namespace lab::platform
