#include "agent/session/pipe_server.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "agent/testing/collected_app_events.hpp"
#include "agent/testing/log_capture.hpp"
#include "agent/testing/recording_file_task.hpp"
#include "agent/testing/scripted_app.hpp"
#include "base/temp_folder.hpp"
#include "protocol/session_frame.hpp"

namespace lab::agent::session {
namespace {

namespace asio = boost::asio;
using agent::testing::ScriptedApp;
using protocol::SessionFrameKind;
using namespace std::chrono_literals;

std::string raw_frame(char kind, std::uint32_t length, std::string_view payload = {}) {
  std::string out(1, kind);
  for (int k = 3; k >= 0; --k) out.push_back(static_cast<char>(length >> (8 * k)));
  return out + std::string(payload);
}

std::string my_uid() {
  return std::to_string(::geteuid());
}

class PipeServerTest : public ::testing::Test {
 protected:
  void start(PipeServerOptions options = {.hello_deadline = 10s}, std::optional<std::filesystem::path> checks = {}) {
    events_.emplace(io_.get_executor());
    SessionPipeParts parts{.sessions = sessions_,
                           .events = *events_,
                           .checks = std::move(checks),
                           .clock = clock_,
                           .pool = pool_,
                           .file_task = files_.entry(),
                           .options = options};
    asio::co_spawn(io_, serve(name_, std::move(parts), server_end_), asio::detached);
    asio::co_spawn(io_, testing::collect_app_events(*events_, collected_), asio::detached);
    thread_ = std::thread([this] { io_.run(); });
    ASSERT_TRUE(logs_.wait_for("waiting for the student app"));
  }

  void TearDown() override {
    work_.reset();
    io_.stop();
    if (thread_.joinable()) thread_.join();
  }

  std::unique_ptr<ScriptedApp> connect() {
    auto app = ScriptedApp::connect(io_.get_executor(), name_);
    EXPECT_TRUE(app) << app.error().describe();
    return app ? std::move(*app) : nullptr;
  }
  // A connected app past its hello, with its first two frames in.
  std::unique_ptr<ScriptedApp> greeted(protocol::from_session::Hello hello = ScriptedApp::full_hello()) {
    auto app = connect();
    EXPECT_TRUE(app->say_hello(hello));
    EXPECT_TRUE(app->wait_for_frames(2));
    return app;
  }

  std::vector<core::AppEvent> wait_for_events(std::size_t count) { return collected_->wait_for(count, 10s); }

  static asio::awaitable<void> serve(std::string name, SessionPipeParts parts, std::shared_ptr<Result<>> end) {
    auto serving = serve_session_pipe(std::move(name), std::move(parts));
    *end = co_await std::move(serving);
  }
  static asio::awaitable<void> serve_once(std::string name, SessionPipeParts parts, std::promise<Result<>>* done) {
    auto serving = serve_session_pipe(std::move(name), std::move(parts));
    done->set_value(co_await std::move(serving));
  }

  agent::testing::LogCapture logs_;
  TempFolder folder_;
  std::string name_ = (folder_ / "session.sock").string();
  asio::io_context io_;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_{io_.get_executor()};
  ManualClock clock_;
  BlockingPool pool_{1};
  std::shared_ptr<AppSessions> sessions_ = new_app_sessions(clock_);
  std::optional<core::AppEventQueue> events_;
  agent::testing::RecordingFileTask files_{{raw_frame('F', 3, std::string("\x00\x00z", 3))}};
  std::shared_ptr<Result<>> server_end_ = std::make_shared<Result<>>();
  std::shared_ptr<testing::CollectedAppEvents> collected_ = std::make_shared<testing::CollectedAppEvents>();
  std::thread thread_;
};

TEST_F(PipeServerTest, FirstFramesEndTheConnectionWithTheirReason) {
  start();
  struct Case {
    std::string_view name;
    std::string bytes;
    std::string end;
  };
  const std::string hello_4096 = [] {
    auto text = protocol::write_from_session(ScriptedApp::full_hello());
    return text + std::string(4096 - text.size(), ' ');
  }();
  const std::vector<Case> cases = {
      {"a picture first", raw_frame('P', 1, "x"), "the student app did not say hello first"},
      {"a raised hand first", protocol::encode_from_session(protocol::from_session::RaiseHand{}),
       "the student app did not say hello first"},
      {"another protocol",
       protocol::encode_from_session(protocol::from_session::Hello{.protocol = 2, .version = "9.9"}),
       "student app 9.9 speaks session protocol 2, this agent 1; install the same version of both"},
      {"JSON over 4,096 bytes", raw_frame('J', 4097), "message of 4097 bytes from the student app is too large"},
      {"a slide from the app", raw_frame('S', 1, "x"), "the student app sent a frame only the agent sends"},
      {"unknown kind before a bad length", raw_frame('Z', 0xFFFFFFFF), "unknown frame kind 0x5a"},
      {"not JSON", raw_frame('J', 2, "{x"), "key must be a string at line 1 column 2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto app = connect();
    ASSERT_TRUE(app->send_raw(c.bytes));
    EXPECT_TRUE(logs_.wait_for("student app left: " + c.end));
    EXPECT_TRUE(app->wait_for_end());
    EXPECT_TRUE(app->received().empty());
  }
  // A hello of exactly 4,096 bytes is read.
  auto app = connect();
  ASSERT_TRUE(app->send_raw(raw_frame('J', 4096, hello_4096)));
  EXPECT_TRUE(app->wait_for_frames(2));
  EXPECT_TRUE(logs_.wait_for("student app connected uid=" + my_uid() + " user="));
}

TEST_F(PipeServerTest, SilentClientsHoldTheirPermitsUntilTheHelloDeadline) {
  start({.max_connections = 2, .hello_deadline = 300ms});
  auto first = connect();
  auto second = connect();
  auto refused = connect();
  EXPECT_TRUE(refused->wait_for_end());
  EXPECT_TRUE(logs_.wait_for("too many connections on the student app pipe; refused one"));
  // The two hold their permits and end at the deadline.
  EXPECT_TRUE(first->wait_for_end());
  EXPECT_TRUE(second->wait_for_end());
  EXPECT_EQ(logs_.count("student app left: no hello from the student app"), 2u);
  // Their permits are back.
  auto later = greeted();
  EXPECT_EQ(later->statuses().size(), 1u);
}

TEST_F(PipeServerTest, SixteenAtOnceAndTheSeventeenthIsRefused) {
  start();
  std::vector<std::unique_ptr<ScriptedApp>> apps;
  for (int k = 0; k < 16; ++k) apps.push_back(connect());
  auto extra = connect();
  EXPECT_TRUE(extra->wait_for_end());
  EXPECT_TRUE(logs_.wait_for("too many connections on the student app pipe; refused one"));
  // The sixteen are unaffected: each can still say hello.
  protocol::from_session::Hello hello{.version = "x"};
  for (std::size_t k = 0; k < apps.size(); ++k) {
    if (k >= 2) {
      // One user may have two apps registered; the others are refused now.
      EXPECT_TRUE(apps[k]->say_hello(hello));
      EXPECT_TRUE(apps[k]->wait_for_end());
    } else {
      EXPECT_TRUE(apps[k]->say_hello(hello));
      EXPECT_TRUE(apps[k]->wait_for_frames(2));
    }
  }
  EXPECT_EQ(logs_.count("student app left: this user already has a student app connected"), 14u);
  EXPECT_EQ(sessions_->list_apps().size(), 2u);
}

TEST_F(PipeServerTest, ProgramCheck) {
  start({.hello_deadline = 10s}, std::filesystem::read_symlink("/proc/self/exe"));
  auto app = greeted();
  EXPECT_EQ(sessions_->list_apps().size(), 1u);
}

TEST_F(PipeServerTest, ProgramCheckRefusesAnotherProgram) {
  const auto self = std::filesystem::read_symlink("/proc/self/exe");
  start({.hello_deadline = 10s}, std::filesystem::path("/usr/lib/ploven-lab/pupilbay"));
  auto app = connect();
  EXPECT_TRUE(app->wait_for_end());
  EXPECT_TRUE(logs_.wait_for("refused a program on the student app pipe: " + self.string() +
                             " is not the student app session=" + my_uid()));
  EXPECT_TRUE(logs_.wait_for("student app left: not the student app: " + self.string() + " is not the student app"));
}

TEST_F(PipeServerTest, WithoutACheckAnyProgramIsAcceptedAndItsUserRead) {
  start();
  auto app = greeted(protocol::from_session::Hello{.version = "v\x01" + std::string(80, 'x'), .capture = "gdi"});
  const auto apps = sessions_->list_apps();
  ASSERT_EQ(apps.size(), 1u);
  EXPECT_EQ(apps[0].session_id, ::geteuid());
  EXPECT_EQ(apps[0].user, platform::session_user_name(::geteuid()));
  EXPECT_EQ(apps[0].version, "v" + std::string(63, 'x'));
  EXPECT_EQ(apps[0].capture, "gdi");
  EXPECT_FALSE(apps[0].slides);
}

TEST_F(PipeServerTest, ASecondServerOnThePathFails) {
  start();
  std::promise<Result<>> done;
  auto ended = done.get_future();
  asio::co_spawn(
      io_,
      serve_once(name_, SessionPipeParts{.sessions = sessions_, .events = *events_, .clock = clock_, .pool = pool_},
                 &done),
      asio::detached);
  ASSERT_EQ(ended.wait_for(10s), std::future_status::ready);
  auto end = ended.get();
  ASSERT_FALSE(end);
  EXPECT_EQ(end.error().chain().front(), "creating " + name_);
  // The first still serves.
  auto app = greeted();
  EXPECT_EQ(sessions_->list_apps().size(), 1u);
}

TEST_F(PipeServerTest, NewAppsGetStatusCaptureAndTheKeptSlide) {
  start();
  auto first = greeted();
  auto frames = first->received();
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(std::get<protocol::to_session::Status>(*frames[0].message).status, protocol::SessionStatus{});
  EXPECT_EQ(std::get<protocol::to_session::Capture>(*frames[1].message).settings, std::nullopt);

  sessions_->set_status_presenting(protocol::PresentMode::window);
  sessions_->send_slide_to_apps("slide-1");
  auto shows = greeted();
  ASSERT_TRUE(shows->wait_for_frames(3));
  const auto got = shows->received();
  EXPECT_EQ(got[2].kind, SessionFrameKind::slide);
  EXPECT_EQ(got[2].payload, "slide-1");
  // One user has at most two apps registered: each new one here follows
  // the end of an earlier one.
  auto leave = [&](std::unique_ptr<ScriptedApp>& app, std::size_t count) {
    app.reset();
    for (int k = 0; k < 500 && logs_.count("student app left: ") < count; ++k) std::this_thread::sleep_for(10ms);
  };
  leave(first, 1);
  auto blind = greeted(protocol::from_session::Hello{.version = "x"});
  EXPECT_FALSE(blind->wait_for_frames(3, 200ms));

  sessions_->set_status_presenting(std::nullopt);
  leave(shows, 2);
  auto after = greeted();
  EXPECT_FALSE(after->wait_for_frames(3, 200ms));
}

TEST_F(PipeServerTest, AnAppThatStopsReadingIsDisconnectedAndComesBackToTheCurrentStatus) {
  start();
  auto slow = greeted();
  auto quick = greeted();
  slow->stop_reading();
  sessions_->set_status_presenting(protocol::PresentMode::full_screen);
  // A slide bigger than the socket's buffer keeps the slow app's writer busy.
  sessions_->send_slide_to_apps(std::string(1'500'000, 's'));
  ASSERT_TRUE(quick->wait_for_frames(4));
  // The quick app reads each status before the next change.
  for (std::size_t k = 0; k < 33; ++k) {
    sessions_->set_status_lab("Room " + std::to_string(k));
    ASSERT_TRUE(quick->wait_for_frames(4 + k + 1));
  }
  EXPECT_TRUE(logs_.wait_for("student app is not keeping up; dropping it app=0"));
  EXPECT_EQ(logs_.count("dropping it app=1"), 0u);
  EXPECT_TRUE(logs_.wait_for("student app left: "));
  ASSERT_TRUE(quick->wait_for_frames(2 + 1 + 1 + 33));
  const auto statuses = quick->statuses();
  ASSERT_EQ(statuses.size(), 1u + 1u + 33u);
  for (int k = 0; k < 33; ++k) EXPECT_EQ(statuses[static_cast<std::size_t>(2 + k)].lab, "Room " + std::to_string(k));
  slow.reset();
  auto again = greeted();
  EXPECT_EQ(again->statuses().at(0).lab, "Room 32");
}

TEST_F(PipeServerTest, HandsAreSpacedAndTheirNotesCleaned) {
  start();
  auto app = greeted();
  using protocol::from_session::RaiseHand;
  ASSERT_TRUE(app->send(RaiseHand{" a\u0007b\nc "}));
  ASSERT_EQ(wait_for_events(1).size(), 1u);
  clock_.advance(1900ms);
  ASSERT_TRUE(app->send(RaiseHand{"too soon"}));
  // Lowering does not touch the spacing; its event shows that the early
  // raise has been handled.
  ASSERT_TRUE(app->send(protocol::from_session::LowerHand{}));
  ASSERT_EQ(wait_for_events(2).size(), 2u);
  clock_.advance(100ms);
  ASSERT_TRUE(app->send(RaiseHand{" word "}));
  ASSERT_EQ(wait_for_events(3).size(), 3u);
  std::size_t seen = 3;
  for (auto note : {std::string("   "), std::string(600, 'n')}) {
    clock_.advance(2000ms);
    ASSERT_TRUE(app->send(RaiseHand{note}));
    ASSERT_EQ(wait_for_events(++seen).size(), seen);
  }
  const auto events = wait_for_events(5);
  const std::vector<core::AppEvent> want = {core::RaiseHand{"abc"}, core::LowerHand{}, core::RaiseHand{"word"},
                                            core::RaiseHand{}, core::RaiseHand{std::string(500, 'n')}};
  EXPECT_EQ(events, want);
}

TEST_F(PipeServerTest, ProgramInFront) {
  start();
  auto first = greeted();
  auto second = greeted();
  std::string name;
  for (int k = 0; k < 100; ++k) name += k % 10 == 0 ? '\x07' : static_cast<char>('a' + k % 26);
  ASSERT_TRUE(first->send(protocol::from_session::ActiveApp{name}));
  ASSERT_TRUE(second->send(protocol::from_session::ActiveApp{}));
  ASSERT_TRUE(second->send(protocol::from_session::LowerHand{}));  // a marker: the null has been handled
  wait_for_events(1);
  const auto front = sessions_->lock()->front_app;
  ASSERT_TRUE(front);
  EXPECT_EQ(front->app, 0u);
  std::string want;
  for (char c : name) {
    if (c != '\x07' && want.size() < 64) want += c;
  }
  EXPECT_EQ(front->name, want);
  first.reset();
  EXPECT_TRUE(logs_.wait_for("student app left: "));
  second->send(protocol::from_session::LowerHand{});
  wait_for_events(2);
  EXPECT_FALSE(sessions_->lock()->front_app);
}

TEST_F(PipeServerTest, SharesGoToTheNewestAppAndComeBackWhenItLeaves) {
  start();
  sessions_->lock()->next_app_id = 3;
  auto app3 = greeted();
  sessions_->lock()->next_app_id = 5;
  auto app5 = greeted();
  TempFolder share_folder;
  auto share = [&](std::string id) {
    return PendingShare{
        .share_id = std::move(id), .from = "Teacher", .files = {{"a.txt", 1}}, .folder = share_folder / "s"};
  };
  std::filesystem::create_directory(share_folder / "s");
  {
    auto record = sessions_->lock();
    const auto target = pick_share_target(*record, std::nullopt);
    ASSERT_EQ(target, 5u);
    EXPECT_EQ(deliver_share(*record, *target, share("one")), std::nullopt);
    EXPECT_EQ(deliver_share(*record, *target, share("two")), std::nullopt);
  }
  ASSERT_TRUE(files_.wait_for(2));
  EXPECT_EQ(files_.handed()[0].app, 5u);
  // The file task's frames reach the app.
  ASSERT_TRUE(app5->wait_for_frames(4));
  EXPECT_EQ(app5->received()[2].kind, SessionFrameKind::file_piece);

  // An answer from the other app changes nothing.
  ASSERT_TRUE(app3->send(protocol::from_session::FilesSaved{"one", std::nullopt}));
  // Its own answer removes the share, deletes the folder and tells the hub.
  std::string error = "\x01" + std::string(600, 'e');
  ASSERT_TRUE(app5->send(protocol::from_session::FilesSaved{"one", error}));
  const auto events = wait_for_events(1);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0], core::AppEvent(core::FilesSaved{"one", std::string(500, 'e')}));
  EXPECT_FALSE(std::filesystem::exists(share_folder / "s"));
  EXPECT_FALSE(sessions_->lock()->handed_shares.contains("one"));
  EXPECT_TRUE(logs_.wait_for("the student app could not save the files: "));

  // App 5 leaves with share two unanswered: it goes on to app 3.
  app5.reset();
  ASSERT_TRUE(files_.wait_for(3));
  EXPECT_EQ(files_.handed()[2].app, 3u);
  EXPECT_EQ(files_.handed()[2].share.share_id, "two");
  EXPECT_EQ(sessions_->lock()->handed_shares.at("two").app, 3u);
}

TEST_F(PipeServerTest, PicturesAreKeptOnlyWhileCaptureIsOn) {
  start();
  auto app = greeted();
  const protocol::ThumbnailFrame thumbnail{.taken_at = 5, .width = 2, .height = 2, .picture = "\xFF\xD8\xFF\x01"};
  const auto picture = protocol::write_thumbnail_frame(thumbnail);
  ASSERT_TRUE(app->send_raw(raw_frame('P', static_cast<std::uint32_t>(picture.size()), picture)));
  ASSERT_TRUE(app->send(protocol::from_session::LowerHand{}));
  wait_for_events(1);
  EXPECT_FALSE(sessions_->lock()->latest_picture);

  sessions_->lock()->capture_settings = protocol::ThumbSettings{1000, 320};
  ASSERT_TRUE(app->send_raw(raw_frame('P', 3, "bad")));
  ASSERT_TRUE(app->send_raw(raw_frame('P', static_cast<std::uint32_t>(picture.size()), picture)));
  ASSERT_TRUE(app->send(protocol::from_session::LowerHand{}));
  wait_for_events(2);
  const auto kept = sessions_->latest_picture(6s);
  ASSERT_TRUE(kept);
  EXPECT_EQ(*kept, protocol::Thumbnail::copy_of(thumbnail));
  // An unreadable message after the hello is skipped; the connection goes on.
  ASSERT_TRUE(app->send_raw(raw_frame('J', 2, "[]")));
  EXPECT_TRUE(logs_.wait_for("unreadable message from the student app: "));
  ASSERT_TRUE(app->send(protocol::from_session::LowerHand{}));
  EXPECT_EQ(wait_for_events(3).size(), 3u);
}

}  // namespace
}  // namespace lab::agent::session
