/*
 * The coroutine that entry() hands out drains one app's share queue, stores each share in a State
 * common with the test's thread, and then sends that share's frames. All tasks started from one
 * RecordingFileTask append to the same list, where the app's id tells them apart. Each coroutine
 * holds the State by shared_ptr, so it may outlive the RecordingFileTask.
 */
#include "agent/testing/recording_file_task.hpp"

#include <utility>

namespace lab::agent::testing {

namespace {

boost::asio::awaitable<void> record_shares(std::shared_ptr<RecordingFileTask::State> state, session::AppFiles files) {
  for (;;) {
    auto taken = files.shares.try_receive();
    if (taken.kind == QueueReceiver<session::PendingShare>::Kind::ended) co_return;
    // Going back to try_receive after a ring means a wake-up that finds the queue empty just waits
    // again.
    if (taken.kind == QueueReceiver<session::PendingShare>::Kind::empty) {
      auto waiting = files.shares_bell.wait();
      co_await std::move(waiting);
      continue;
    }
    // Made before the share is moved into `handed`, as make_frames reads it.
    const auto frames = state->make_frames ? state->make_frames(*taken.message) : state->frames;
    {
      std::lock_guard lock(state->mutex);
      state->handed.push_back({files.app, std::move(*taken.message)});
      state->changed.notify_all();
    }
    for (const auto& frame : frames) {
      auto sending = files.file_frames.send(std::make_shared<const std::string>(frame));
      if (!co_await std::move(sending)) co_return;
    }
  }
}

}  // namespace

RecordingFileTask::RecordingFileTask(std::vector<std::string> frames) : state_(std::make_shared<State>()) {
  state_->frames = std::move(frames);
}

RecordingFileTask::RecordingFileTask(FrameMaker make_frames) : state_(std::make_shared<State>()) {
  state_->make_frames = std::move(make_frames);
}

session::FileTaskEntry RecordingFileTask::entry() const {
  return [state = state_](session::AppFiles files) { return record_shares(state, std::move(files)); };
}

std::vector<RecordingFileTask::Handed> RecordingFileTask::handed() const {
  std::lock_guard lock(state_->mutex);
  return state_->handed;
}

bool RecordingFileTask::wait_for(std::size_t count, std::chrono::milliseconds limit) const {
  std::unique_lock lock(state_->mutex);
  return state_->changed.wait_for(lock, limit, [&] { return state_->handed.size() >= count; });
}

}  // namespace lab::agent::testing
