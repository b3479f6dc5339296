#pragma once

// What the PC's state report and its check say about the machine: CPU use
// between two samples, total and available memory, the host name, the
// operating system's long version and the kernel's release. The figures are
// read from the system's own files (/proc here); tests point the sampler's
// root at a folder of fixtures.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace lab::platform {

struct SystemFigures {
  // The whole PC's CPU use since the previous sample, 0 to 100; 0 for the
  // first sample and whenever the figures do not read. Always finite.
  float cpu_percent = 0;
  std::uint64_t memory_total = 0;      // bytes; 0 when unknown
  std::uint64_t memory_available = 0;  // bytes; 0 when unknown
  bool operator==(const SystemFigures&) const = default;
};

// A sampler; it keeps the previous CPU counters between calls. Use from
// one thread at a time. Blocking (reads small files).
class SysInfo {
 public:
  virtual ~SysInfo() = default;
  // Takes a new sample.
  virtual SystemFigures refresh() = 0;
  virtual std::optional<std::string> host_name() = 0;
  virtual std::string os_long_version() = 0;
  virtual std::optional<std::string> kernel_release() = 0;
};

// This platform's sampler; here it reads <root>/proc/stat,
// <root>/proc/meminfo and <root>/proc/sys/kernel/osrelease.
std::unique_ptr<SysInfo> make_sys_info(std::filesystem::path root = "/");

}  // namespace lab::platform
