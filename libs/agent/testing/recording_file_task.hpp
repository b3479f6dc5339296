#pragma once

// A stand-in for an app's file task: it records every share the app is
// handed and, for each, writes the chosen frames on the app's file lane.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "agent/session/pipe_server.hpp"

namespace lab::agent::testing {

class RecordingFileTask {
 public:
  struct Handed {
    std::uint64_t app = 0;
    session::PendingShare share;
  };

  // `frames`: the whole frames written on the file lane for each share.
  explicit RecordingFileTask(std::vector<std::string> frames = {});
  // The frames written for each share made from the share itself (its
  // offer with the share's id, then its pieces).
  using FrameMaker = std::function<std::vector<std::string>(const session::PendingShare&)>;
  explicit RecordingFileTask(FrameMaker make_frames);

  session::FileTaskEntry entry() const;
  std::vector<Handed> handed() const;
  // True once `count` shares were handed, within `limit`.
  bool wait_for(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(10)) const;

  struct State {
    std::vector<std::string> frames;
    FrameMaker make_frames;  // when set, in place of `frames`
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    std::vector<Handed> handed;  // under mutex
  };

 private:
  std::shared_ptr<State> state_;
};

}  // namespace lab::agent::testing
