#pragma once

// The agent's server for student apps: it serves the local socket (a named
// pipe on Windows), handles at most 16 connections at once, checks who is on
// the other end, waits for each app's hello, registers the app in
// AppSessions, writes its queued frames, acts on what it sends (hands,
// the program in front, thumbnails, answers to file shares) and removes it
// when its connection ends. Log target lab_agent::session.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "agent/core/app_event.hpp"
#include "agent/session/app_sessions.hpp"
#include "base/async/bell.hpp"
#include "base/async/blocking.hpp"
#include "base/async/bounded_queue.hpp"
#include "base/clock.hpp"
#include "base/error.hpp"
#include "platform/pipe.hpp"

namespace lab::agent::session {

// What one registered app's file task is given: the app's id, its share
// queue (woken by `shares_bell`), its lane of file frames to the writer
// (4 frames; the task may wait for room) and the hub link's event queue.
struct AppFiles {
  std::uint64_t app = 0;
  Bell shares_bell;
  QueueReceiver<PendingShare> shares;
  QueueSender<Frame> file_frames;
  core::AppEventQueue events;
};
// Starts an app's file task; it runs until it is cancelled at the app's end.
using FileTaskEntry = std::function<boost::asio::awaitable<void>(AppFiles)>;

struct PipeServerOptions {
  std::size_t max_connections = 16;
  std::chrono::milliseconds hello_deadline{5000};  // from the end of identification
  std::chrono::milliseconds failed_accept_pause{200};
  std::chrono::milliseconds hand_spacing{2000};  // between two accepted raised hands
};

// What the server works with; every reference must outlive it.
struct SessionPipeParts {
  std::shared_ptr<AppSessions> sessions;
  core::AppEventQueue events;
  // The program a client must run; none turns the check off.
  std::optional<std::filesystem::path> checks;
  const Clock& clock;
  BlockingPool& pool;       // the user-name look-up and share-folder deletes
  FileTaskEntry file_task;  // empty: shares stay queued for the app
  PipeServerOptions options{};
};

// Serves `name` until the runtime ends. Returns only with an error: the
// socket cannot be made ("creating {name}" over its cause, or "making the
// pipe's permissions").
boost::asio::awaitable<Result<>> serve_session_pipe(std::string name, SessionPipeParts parts);

// One accepted connection, from identification to its end; always ends
// with an error, which the wrapper logs ("student app left: {}") before the
// permit goes back. Exposed for tests.
struct Permit;
boost::asio::awaitable<void> handle_student_app(platform::PipeConnection connection,
                                                std::shared_ptr<const SessionPipeParts> parts,
                                                std::shared_ptr<Permit> permit);

}  // namespace lab::agent::session
