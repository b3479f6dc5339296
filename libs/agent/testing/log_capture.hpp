#pragma once

// Every log line written while the object lives, for tests that wait for a
// line or check that one never came.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/log.hpp"

namespace lab::agent::testing {

class LogCapture {
 public:
  struct Line {
    log::Level level;
    std::string target;
    std::string message;
  };

  LogCapture() {
    log::set_observer([this](log::Level level, std::string_view target, std::string_view message) {
      std::lock_guard lock(mutex_);
      lines_.push_back(Line{level, std::string(target), std::string(message)});
      changed_.notify_all();
    });
  }
  ~LogCapture() { log::set_observer({}); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // True once a line containing `text` was logged, within `limit`.
  bool wait_for(std::string_view text, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return count_locked(text) > 0; });
  }
  std::size_t count(std::string_view text) const {
    std::lock_guard lock(mutex_);
    return count_locked(text);
  }
  std::vector<Line> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  std::size_t count_locked(std::string_view text) const {
    std::size_t n = 0;
    for (const auto& line : lines_) n += line.message.find(text) != std::string::npos ? 1 : 0;
    return n;
  }

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Line> lines_;
};

}  // namespace lab::agent::testing
