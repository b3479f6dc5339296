#pragma once

// The student app's core on a test io_context, with the recording shell
// and the fakes, against either the agent's real server or a scripted one
// on a temporary socket. The server check is fed a fake identity (the
// agent's service by default), so the fixture runs as any user. Waits are
// short; the clock is a ManualClock.

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "agent/core/app_event.hpp"
#include "agent/session/pipe_server.hpp"
#include "agent/testing/collected_app_events.hpp"
#include "agent/testing/log_capture.hpp"
#include "base/async/blocking.hpp"
#include "base/clock.hpp"
#include "base/temp_folder.hpp"
#include "student/app.hpp"
#include "student/link.hpp"
#include "student/testing/recording_shell.hpp"
#include "student/testing/scripted_server.hpp"

namespace lab::student::testing {

class AppFixture {
 public:
  AppFixture();
  ~AppFixture();
  AppFixture(const AppFixture&) = delete;
  AppFixture& operator=(const AppFixture&) = delete;

  // The agent's real server on the socket (no program check), with the
  // file task given.
  void serve_agent(agent::session::FileTaskEntry file_task = {});
  // A scripted server on the socket.
  ScriptedServer& serve_scripted();
  // Starts the link with the fixture's settings (50 ms between attempts).
  void start_link();

  // The agent's events (hands, file answers) so far; waits for `count`.
  std::vector<agent::core::AppEvent> wait_for_events(std::size_t count);
  // Runs `fn` on the io thread and waits for it.
  void on_io(const std::function<void()>& fn);

  agent::testing::LogCapture logs;
  TempFolder folder;
  std::string socket = (folder / "session.sock").string();
  std::filesystem::path documents = folder / "Documents";
  boost::asio::io_context io;
  ManualClock clock;
  BlockingPool pool{1};
  std::shared_ptr<RecordingShell> shell = std::make_shared<RecordingShell>();
  std::shared_ptr<RecordingPictures> pictures = std::make_shared<RecordingPictures>();
  std::shared_ptr<RecordingInput> input = std::make_shared<RecordingInput>();
  std::shared_ptr<ScriptedOpener> opener = std::make_shared<ScriptedOpener>();
  std::shared_ptr<FakeKnownFolders> folders = std::make_shared<FakeKnownFolders>(documents, folder.path());
  std::shared_ptr<FailingMark> mark = std::make_shared<FailingMark>();
  AppState state{io.get_executor()};
  std::shared_ptr<StudentApp> app;
  LinkSettings settings;
  std::shared_ptr<agent::session::AppSessions> sessions;

 private:
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work_;
  std::optional<agent::core::AppEventQueue> events_;
  std::shared_ptr<agent::testing::CollectedAppEvents> collected_;
  std::unique_ptr<ScriptedServer> scripted_;
  std::thread thread_;
};

// The identity of the agent's own service: uid 0 with a socket of uid 0.
ServerIdentity agent_service_identity(const platform::PipeClient& client);

}  // namespace lab::student::testing
