#pragma once

#include <fmt/core.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The logging facade. Each module owns one Logger named by its target
// ("lab_hub::db"); the filter comes from LAB_LOG:
//
//   const lab::log::Logger kLog{"lab_hub::db"};
//   kLog.warn("could not prune the audit trail: {}", err.describe());
//
// Never log a PIN, pairing code, token, key or SPAKE2 value.
namespace lab::log {

enum class Level : std::uint8_t { trace, debug, info, warn, error, off };

std::string_view level_name(Level level) noexcept;

// A parsed filter: a default level and per-target levels. A directive names a
// target and everything below it ("lab_hub" covers "lab_hub::db").
struct Filter {
  Level default_level = Level::info;
  std::vector<std::pair<std::string, Level>> targets;

  Level level_for(std::string_view target) const;
};

// Parses "info,lab_hub::tls_listener=debug". Returns none for a text that is
// not a valid filter (callers then use the default, info).
std::optional<Filter> parse_filter(std::string_view text);

// Sets the filter and the colour of the console output. Safe to call again.
void init(Filter filter, bool color);
// Reads LAB_LOG (invalid or missing: info) and NO_COLOR.
void init_from_env();

// Everything written also goes to the observer (tests use it to check what
// was, or was not, logged). Pass an empty function to remove it.
using Observer = std::function<void(Level, std::string_view target, std::string_view message)>;
void set_observer(Observer observer);

namespace detail {
bool enabled(std::string_view target, Level level, std::atomic<std::uint64_t>& cache);
void write(std::string_view target, Level level, std::string_view message);
}  // namespace detail

class Logger {
 public:
  explicit Logger(std::string_view target) noexcept : target_(target) {}

  std::string_view target() const noexcept { return target_; }
  bool enabled(Level level) const { return detail::enabled(target_, level, cache_); }

  template <class... Args>
  void log(Level level, fmt::format_string<Args...> format, Args&&... args) const {
    if (!enabled(level)) return;
    detail::write(target_, level, fmt::format(format, std::forward<Args>(args)...));
  }
  template <class... Args>
  void trace(fmt::format_string<Args...> format, Args&&... args) const {
    log(Level::trace, format, std::forward<Args>(args)...);
  }
  template <class... Args>
  void debug(fmt::format_string<Args...> format, Args&&... args) const {
    log(Level::debug, format, std::forward<Args>(args)...);
  }
  template <class... Args>
  void info(fmt::format_string<Args...> format, Args&&... args) const {
    log(Level::info, format, std::forward<Args>(args)...);
  }
  template <class... Args>
  void warn(fmt::format_string<Args...> format, Args&&... args) const {
    log(Level::warn, format, std::forward<Args>(args)...);
  }
  template <class... Args>
  void error(fmt::format_string<Args...> format, Args&&... args) const {
    log(Level::error, format, std::forward<Args>(args)...);
  }

 private:
  std::string_view target_;
  // The filter generation and the level it gave, packed, so a check costs
  // one atomic load while the filter is unchanged.
  mutable std::atomic<std::uint64_t> cache_{0};
};

}  // namespace lab::log
