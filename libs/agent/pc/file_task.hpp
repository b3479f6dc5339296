#pragma once

// The file task of one registered student app: it takes the shares handed
// to the app, one at a time, and writes each down the pipe as one 'J'
// `files` message and then the files' bytes in 'F' FilePiece frames of at
// most 262,144 data bytes (none for an empty file), read into one buffer
// reused for the share. Every frame waits for room in the app's file lane
// (4 frames), so the pipe sets the pace of the reading. The app answers
// `files_saved` itself; only a failure to pass is answered here. Log target
// lab_agent::session.

#include <cstdint>
#include <memory>

#include <boost/asio/awaitable.hpp>

#include "agent/session/app_sessions.hpp"
#include "agent/session/pipe_server.hpp"
#include "base/async/blocking.hpp"

namespace lab::agent::pc {

// Runs until the app's share queue ends (or the pipe server cancels it at
// the app's end). A share that could not be passed is taken back from the
// app and its folder deleted before the FilesSaved event with the error
// goes to the hub link, so it never comes back as delivered.
boost::asio::awaitable<void> pass_files_to_app(session::AppFiles files, std::shared_ptr<session::AppSessions> sessions,
                                               BlockingPool& pool);

// pass_files_to_app as the pipe server's file task.
session::FileTaskEntry file_task_entry(std::shared_ptr<session::AppSessions> sessions, BlockingPool& pool);

}  // namespace lab::agent::pc
