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

// Where log lines go, and when they carry ANSI colour.
enum class Output : std::uint8_t { standard_error, standard_output };
enum class Colour : std::uint8_t {
  never,
  when_terminal,                  // when the output is a terminal
  when_terminal_unless_no_colour  // ... and NO_COLOR is not set
};

// Sets the filter, the output and its colour. Safe to call again.
void init(Filter filter, bool colour, Output output = Output::standard_error);
// Reads LAB_LOG (missing, not valid UTF-8 or not a filter: info) and, where
// the colour rule names it, NO_COLOR.
void init_from_env(Output output = Output::standard_error, Colour colour = Colour::when_terminal_unless_no_colour);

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
