#pragma once

// A student app run by a test over the real local socket: it says hello
// with chosen fields or sends raw frames, records every frame it receives
// (decoded when it is JSON), and stops reading on demand. Its I/O runs on
// the executor it is given (a running io_context's); the test's thread
// calls the blocking functions below.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <thread>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "base/error.hpp"
#include "platform/pipe.hpp"
#include "protocol/session_frame.hpp"
#include "protocol/session_message.hpp"

namespace lab::agent::testing {

class ScriptedApp {
 public:
  struct Received {
    protocol::SessionFrameKind kind = protocol::SessionFrameKind::json;
    std::string payload;                         // empty when slide bytes are not kept
    std::size_t size = 0;                        // the payload's length
    std::optional<protocol::ToSession> message;  // a readable 'J' frame
  };

  // The hello of a current app: protocol 1, "0.1.10", "gdi", and true for
  // slides, files and control.
  static protocol::from_session::Hello full_hello();

  // Connects to `name`; waits at most 10 s.
  [[nodiscard]] static Result<std::unique_ptr<ScriptedApp>> connect(boost::asio::any_io_executor executor,
                                                                    const std::string& name);
  // Connects once a program started by the test serves `name`, trying
  // again for at most `limit`.
  [[nodiscard]] static Result<std::unique_ptr<ScriptedApp>> connect_when_served(
      boost::asio::any_io_executor executor, const std::string& name,
      std::chrono::milliseconds limit = std::chrono::seconds(30));
  ~ScriptedApp();

  // Sends bytes as they are, or one message in a 'J' frame; waits until
  // written. False when the write failed.
  bool send_raw(std::string bytes);
  bool send(const protocol::FromSession& message);
  bool say_hello(protocol::from_session::Hello hello = full_hello()) { return send(hello); }

  // From now on records slides (or file pieces) by their size only (for
  // long runs of large frames, where keeping every byte would only measure
  // memory).
  void forget_slide_bytes();
  void forget_file_piece_bytes();

  // Reads no further frame after the one being read (the agent's writer
  // then fills the socket and its queue).
  void stop_reading();
  void close();

  // Waits until `count` frames have come, or the agent ended the
  // connection, or `limit` passed; true when `count` came.
  bool wait_for_frames(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(10));
  // Waits until the agent ends the connection; true when it did.
  bool wait_for_end(std::chrono::milliseconds limit = std::chrono::seconds(10));
  std::vector<Received> received() const;
  // The statuses received, in order.
  std::vector<protocol::SessionStatus> statuses() const;
  const platform::PipeClient& client() const;

  struct State;

 private:
  explicit ScriptedApp(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

// An io_context on a thread of its own, for the scripted apps of a test
// whose own thread blocks (whole-system tests).
class AppThread {
 public:
  AppThread() : thread_([this] { io_.run(); }) {}
  ~AppThread() {
    work_.reset();
    io_.stop();
    thread_.join();
  }
  AppThread(const AppThread&) = delete;
  AppThread& operator=(const AppThread&) = delete;
  boost::asio::any_io_executor executor() { return io_.get_executor(); }

 private:
  boost::asio::io_context io_;
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work_{io_.get_executor()};
  std::thread thread_;
};

}  // namespace lab::agent::testing
