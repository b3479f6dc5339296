/*
 * Samples a process by parsing the text files Linux keeps under /proc, and raises this process's
 * own open-file limit. A process may exit between two reads, so a file that can't be read counts
 * as empty text and the sample is given up when the essential fields are missing. CPU load needs
 * two samples, because /proc holds running totals.
 */
#include "labsim/probe.hpp"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace lab::labsim {

namespace {

std::string read_all(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

std::optional<ProcessSample> sample_process(pid_t pid) {
  const std::filesystem::path dir = "/proc/" + std::to_string(pid);
  ProcessSample sample;
  sample.at = std::chrono::steady_clock::now();
  const std::string stat = read_all(dir / "stat");
  // The command name is in parentheses and may hold spaces: the fields
  // counted from the last ')' are fixed (utime is field 14, stime 15).
  const auto close = stat.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  // Skips ") ", so the first word read is field 3: in "12 (a b) S 1" that is "S".
  std::istringstream fields(stat.substr(close + 2));
  std::string field;
  std::uint64_t utime = 0;
  std::uint64_t stime = 0;
  for (int index = 3; fields >> field; ++index) {
    if (index == 14) utime = std::stoull(field);
    if (index == 15) {
      stime = std::stoull(field);
      break;
    }
  }
  sample.cpu_ticks = utime + stime;
  std::istringstream status(read_all(dir / "status"));
  for (std::string line; std::getline(status, line);) {
    // stoull skips the blanks before the number and stops at the unit after it.
    if (line.starts_with("VmRSS:")) sample.rss_kb = std::stoull(line.substr(6));
  }
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator(dir / "fd", ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    ++sample.open_files;
  }
  // A process that has exited but was not yet reaped still has a stat file but no VmRSS line.
  if (sample.rss_kb == 0) return std::nullopt;
  return sample;
}

double cpu_percent(const ProcessSample& from, const ProcessSample& to) {
  const double seconds = std::chrono::duration<double>(to.at - from.at).count();
  if (seconds <= 0) return 0;
  const double ticks = static_cast<double>(to.cpu_ticks - from.cpu_ticks);
  // With 100 ticks a second, 30 ticks over 10 s make 3 %.
  return 100.0 * ticks / static_cast<double>(sysconf(_SC_CLK_TCK)) / seconds;
}

std::optional<pid_t> find_process(std::string_view name) {
  std::optional<pid_t> found;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string pid = entry.path().filename().string();
    if (!std::all_of(pid.begin(), pid.end(), [](char c) { return c >= '0' && c <= '9'; })) continue;
    std::string comm = read_all(entry.path() / "comm");
    if (!comm.empty() && comm.back() == '\n') comm.pop_back();
    if (comm != name) continue;
    if (found) return std::nullopt;
    found = static_cast<pid_t>(std::stol(pid));
  }
  return found;
}

FileLimit raise_open_files(std::uint64_t wanted) {
  FileLimit limit;
  rlimit current{};
  if (getrlimit(RLIMIT_NOFILE, &current) != 0) return limit;
  limit.before = current.rlim_cur;
  limit.hard = current.rlim_max;
  // A limit that is already high enough is left as it is. With soft 1024, hard 4096 and 8192
  // wanted, the soft limit becomes 4096 and `enough` stays false.
  if (current.rlim_cur < wanted) {
    rlimit raised = current;
    raised.rlim_cur = std::min<rlim_t>(wanted, current.rlim_max);
    if (setrlimit(RLIMIT_NOFILE, &raised) == 0) current = raised;
  }
  limit.now = current.rlim_cur;
  limit.enough = limit.now >= wanted;
  return limit;
}

}  // namespace lab::labsim
