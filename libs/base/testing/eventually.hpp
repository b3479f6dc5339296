#pragma once

// Polls `condition` until it holds or `limit` passes; for tests that watch
// work finish on another thread.

#include <chrono>
#include <functional>
#include <thread>

namespace lab::testing {

inline bool eventually(const std::function<bool()>& condition,
                       std::chrono::milliseconds limit = std::chrono::seconds(5)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return condition();
}

}  // namespace lab::testing
