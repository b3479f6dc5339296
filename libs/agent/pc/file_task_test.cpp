#include "agent/pc/file_task.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "agent/testing/collected_app_events.hpp"
#include "agent/testing/log_capture.hpp"
#include "agent/testing/scripted_app.hpp"
#include "base/temp_folder.hpp"
#include "protocol/session_frame.hpp"

namespace lab::agent::pc {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using agent::testing::ScriptedApp;
using protocol::SessionFrameKind;
using namespace std::chrono_literals;

// Bytes that differ from one position to the next, so a piece out of place
// shows.
std::string pattern(std::size_t size, char seed) {
  std::string bytes(size, '\0');
  for (std::size_t k = 0; k < size; ++k) bytes[k] = static_cast<char>(seed + k * 7 + k / 251);
  return bytes;
}

class FileTaskTest : public ::testing::Test {
 protected:
  FileTaskTest() {
    session::SessionPipeParts parts{.sessions = sessions_,
                                    .events = events_,
                                    .checks = std::nullopt,
                                    .clock = clock_,
                                    .pool = pool_,
                                    .file_task = file_task_entry(sessions_, pool_),
                                    .options = {.hello_deadline = 10s}};
    asio::co_spawn(io_, serve(name_, std::move(parts)), asio::detached);
    asio::co_spawn(io_, testing::collect_app_events(events_, collected_), asio::detached);
    thread_ = std::thread([this] { io_.run(); });
    EXPECT_TRUE(logs_.wait_for("waiting for the student app"));
  }
  ~FileTaskTest() override {
    work_.reset();
    io_.stop();
    thread_.join();
  }

  static asio::awaitable<void> serve(std::string name, session::SessionPipeParts parts) {
    auto serving = session::serve_session_pipe(std::move(name), std::move(parts));
    co_await std::move(serving);
  }
  std::vector<core::AppEvent> wait_for_events(std::size_t count, std::chrono::milliseconds limit = 10s) {
    return collected_->wait_for(count, limit);
  }

  // A connected app past its hello (status and capture frames in).
  std::unique_ptr<ScriptedApp> greeted() {
    auto app = ScriptedApp::connect(io_.get_executor(), name_);
    EXPECT_TRUE(app) << app.error().describe();
    EXPECT_TRUE((*app)->say_hello());
    EXPECT_TRUE((*app)->wait_for_frames(2));
    return std::move(*app);
  }

  // A share of these files written into its folder, by index.
  session::PendingShare share_of(const std::string& id, const std::vector<std::string>& contents) {
    session::PendingShare share{.share_id = id, .from = "Ms Ada", .files = {}, .folder = folder_ / id};
    fs::create_directories(share.folder);
    for (std::size_t i = 0; i < contents.size(); ++i) {
      std::ofstream(share.folder / std::to_string(i), std::ios::binary) << contents[i];
      share.files.push_back({.name = "file" + std::to_string(i), .size = contents[i].size()});
    }
    return share;
  }
  // Hands the share to the only app.
  void hand(session::PendingShare share) {
    auto record = sessions_->lock();
    auto target = session::pick_share_target(*record, std::nullopt);
    ASSERT_TRUE(target);
    EXPECT_FALSE(session::deliver_share(*record, *target, std::move(share)));
  }

  agent::testing::LogCapture logs_;
  TempFolder folder_;
  std::string name_ = (folder_ / "session.sock").string();
  asio::io_context io_;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_{io_.get_executor()};
  ManualClock clock_;
  BlockingPool pool_{2};
  std::shared_ptr<session::AppSessions> sessions_ = session::new_app_sessions(clock_);
  core::AppEventQueue events_{io_.get_executor()};
  std::shared_ptr<testing::CollectedAppEvents> collected_ = std::make_shared<testing::CollectedAppEvents>();
  std::thread thread_;
};

TEST_F(FileTaskTest, AShareGoesAsItsListingThenPiecesOfAtMost256KiB) {
  auto app = greeted();
  const std::vector<std::string> contents = {"", pattern(262'144, 'a'), pattern(600'000, 'b')};
  hand(share_of("s1", contents));

  // The listing and four pieces: none for the empty file.
  ASSERT_TRUE(app->wait_for_frames(2 + 1 + 4));
  const auto frames = app->received();
  ASSERT_EQ(frames.size(), 7U);
  ASSERT_TRUE(frames[2].message);
  EXPECT_EQ(*frames[2].message,
            protocol::ToSession(protocol::to_session::Files{
                .share_id = "s1", .from = "Ms Ada", .files = {{"file0", 0}, {"file1", 262'144}, {"file2", 600'000}}}));
  struct Piece {
    std::uint16_t index;
    std::size_t offset;
    std::size_t size;
  };
  const std::vector<Piece> pieces = {{1, 0, 262'144}, {2, 0, 262'144}, {2, 262'144, 262'144}, {2, 524'288, 75'712}};
  for (std::size_t k = 0; k < pieces.size(); ++k) {
    SCOPED_TRACE(k);
    const auto& frame = frames[3 + k];
    EXPECT_EQ(frame.kind, SessionFrameKind::file_piece);
    auto piece = protocol::read_file_piece(frame.payload);
    ASSERT_TRUE(piece);
    EXPECT_EQ(piece->index, pieces[k].index);
    EXPECT_EQ(piece->data, std::string_view(contents[pieces[k].index]).substr(pieces[k].offset, pieces[k].size));
  }
  // The app answers itself; the task sent nothing to the hub link.
  EXPECT_TRUE(sessions_->lock()->handed_shares.contains("s1"));
  EXPECT_TRUE(wait_for_events(1, 300ms).empty());
}

TEST_F(FileTaskTest, AFailedPassIsReportedAndNeverComesBack) {
  struct Case {
    std::string what;
    std::function<void(const fs::path&)> spoil;
    std::string error_start;
  };
  const std::vector<Case> cases = {
      {"a file deleted", [](const fs::path& folder) { fs::remove(folder / "1"); }, "the files are gone from this PC: "},
      {"a file cut short", [](const fs::path& folder) { fs::resize_file(folder / "1", 10); },
       "the files are damaged on this PC: early eof"},
  };
  std::size_t events = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto app = greeted();
    const std::string id = "bad" + std::to_string(events);
    auto share = share_of(id, {"zero", pattern(1000, 'c')});
    c.spoil(share.folder);
    hand(share);
    auto got = wait_for_events(++events);
    ASSERT_EQ(got.size(), events);
    const auto* saved = std::get_if<core::FilesSaved>(&got.back());
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->share_id, id);
    ASSERT_TRUE(saved->error);
    EXPECT_TRUE(saved->error->starts_with(c.error_start)) << *saved->error;
    EXPECT_EQ(logs_.count("files not passed to the student app: " + *saved->error + " share=" + id), 1U);
    EXPECT_FALSE(fs::exists(share.folder));
    EXPECT_FALSE(sessions_->lock()->handed_shares.contains(id));

    // The app leaves: the share is not put back for the next one.
    app->close();
    EXPECT_TRUE(logs_.wait_for("student app left"));
    auto next = greeted();
    EXPECT_TRUE(sessions_->lock()->pending_shares.empty());
    EXPECT_FALSE(next->wait_for_frames(3, 300ms));
    next->close();
    ASSERT_TRUE(logs_.wait_for("student app left"));
  }
  EXPECT_EQ(wait_for_events(events + 1, 300ms).size(), events);
}

TEST(PassFiles, AnAppThatWentAwayEndsThePass) {
  agent::testing::LogCapture logs;
  TempFolder folder;
  fs::create_directories(folder / "s");
  { std::ofstream(folder / "s" / "0") << "abc"; }
  asio::io_context io;
  ManualClock clock;
  BlockingPool pool{1};
  auto sessions = session::new_app_sessions(clock);
  core::AppEventQueue events(io.get_executor());
  Bell bell(io.get_executor());
  auto [share_in, shares] = new_bounded_queue<session::PendingShare>(bell, 4);
  auto [file_frames, lane] = new_bounded_queue<session::Frame>(Bell(io.get_executor()), 4);
  {
    auto dropped = std::move(lane);  // the app's writer has gone
  }
  EXPECT_FALSE(share_in.try_send(
      session::PendingShare{.share_id = "s", .from = "T", .files = {{"a", 3}}, .folder = folder / "s"}));
  {
    auto closing = std::move(share_in);  // the queue ends after the share
  }
  auto done = asio::co_spawn(
      io,
      pass_files_to_app(
          session::AppFiles{
              .app = 1, .shares_bell = bell, .shares = std::move(shares), .file_frames = file_frames, .events = events},
          sessions, pool),
      asio::use_future);
  io.run();
  done.get();
  auto received = asio::co_spawn(io, events.receive(), asio::use_future);
  io.restart();
  io.run();
  auto event = received.get();
  ASSERT_TRUE(event);
  EXPECT_EQ(*event, core::AppEvent(core::FilesSaved{.share_id = "s", .error = "the student app went away"}));
  EXPECT_EQ(logs.count("files not passed to the student app: the student app went away share=s"), 1U);
}

}  // namespace
}  // namespace lab::agent::pc
