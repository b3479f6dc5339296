#pragma once

// What labsim reads about the hub process from /proc, and the open-file
// limit it raises for itself and the hub it starts.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

namespace lab::labsim {

struct ProcessSample {
  std::uint64_t rss_kb = 0;      // VmRSS
  std::uint64_t cpu_ticks = 0;   // user + system time in clock ticks
  std::uint64_t open_files = 0;  // entries of /proc/PID/fd
  std::chrono::steady_clock::time_point at;
};

// None when the process is gone.
std::optional<ProcessSample> sample_process(pid_t pid);

// The CPU the process used between two samples, in percent of one core.
double cpu_percent(const ProcessSample& from, const ProcessSample& to);

// The one running process whose command name is `name`; none when there is
// none or more than one.
std::optional<pid_t> find_process(std::string_view name);

struct FileLimit {
  std::uint64_t before = 0;  // the soft limit found
  std::uint64_t now = 0;     // the soft limit after raising it
  std::uint64_t hard = 0;
  bool enough = false;  // now >= wanted
};

// Raises the soft open-file limit towards `wanted` (at most the hard
// limit). A child started afterwards inherits it.
FileLimit raise_open_files(std::uint64_t wanted);

}  // namespace lab::labsim
