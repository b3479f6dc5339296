#pragma once

// Collects the log lines while it lives (the hub's DEBUG lines included),
// so that tests can look for a line's level, target and text. Header-only;
// for tests. One at a time per process.

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/log.hpp"

namespace lab::testing {

class LogLines {
 public:
  struct Line {
    log::Level level;
    std::string target;
    std::string message;
  };
  LogLines() {
    log::init(*log::parse_filter("info,lab_hub=debug"), false);
    log::set_observer([this](log::Level level, std::string_view target, std::string_view message) {
      std::lock_guard lock(mutex_);
      lines_.push_back(Line{level, std::string(target), std::string(message)});
    });
  }
  ~LogLines() {
    log::set_observer({});
    log::init(log::Filter{}, false);
  }
  LogLines(const LogLines&) = delete;
  LogLines& operator=(const LogLines&) = delete;

  // The lines of `level` whose message starts with `start`.
  std::vector<Line> starting(log::Level level, std::string_view start) const {
    std::lock_guard lock(mutex_);
    std::vector<Line> found;
    for (const auto& line : lines_) {
      if (line.level == level && line.message.starts_with(start)) found.push_back(line);
    }
    return found;
  }

  // The lines of any level whose message starts with `start`.
  std::vector<Line> starting(std::string_view start) const {
    std::lock_guard lock(mutex_);
    std::vector<Line> found;
    for (const auto& line : lines_) {
      if (line.message.starts_with(start)) found.push_back(line);
    }
    return found;
  }

  // True when any line holds `text` anywhere.
  bool mentions(std::string_view text) const {
    std::lock_guard lock(mutex_);
    for (const auto& line : lines_) {
      if (line.message.find(text) != std::string::npos) return true;
    }
    return false;
  }

  // Every line so far.
  std::vector<Line> all() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Line> lines_;
};

}  // namespace lab::testing
