#include "platform/processes.hpp"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <optional>
#include <string>
#include <system_error>

namespace lab::platform {
namespace {

std::optional<int> pid_of(const std::string& name) {
  int pid = 0;
  auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), pid);
  if (error != std::errc() || end != name.data() + name.size() || pid <= 0) return std::nullopt;
  return pid;
}

// The real uid on the "Uid:" line of /proc/<pid>/status.
std::optional<std::uint32_t> owner_of(const std::filesystem::path& status_file) {
  std::ifstream in(status_file);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.starts_with("Uid:")) continue;
    const auto at = line.find_first_not_of(" \t", 4);
    if (at == std::string::npos) return std::nullopt;
    std::uint32_t uid = 0;
    auto [end, error] = std::from_chars(line.data() + at, line.data() + line.size(), uid);
    if (error != std::errc()) return std::nullopt;
    return uid;
  }
  return std::nullopt;
}

}  // namespace

std::vector<ProcessInfo> list_processes(const std::filesystem::path& root) {
  std::vector<ProcessInfo> processes;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(root / "proc", error)) {
    const auto pid = pid_of(entry.path().filename().string());
    if (!pid) continue;
    // A process may end while it is looked at; what no longer reads is left out.
    std::error_code unreadable;
    auto program = std::filesystem::read_symlink(entry.path() / "exe", unreadable);
    if (unreadable || program.empty()) continue;
    const auto uid = owner_of(entry.path() / "status");
    if (!uid) continue;
    processes.push_back(ProcessInfo{.pid = *pid, .program = std::move(program), .uid = *uid});
  }
  std::ranges::sort(processes, {}, &ProcessInfo::pid);
  return processes;
}

std::filesystem::path own_program() {
  std::error_code error;
  auto program = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return {};
  return program;
}

}  // namespace lab::platform
