// The real pupilbay against the agent's real session server, served by this
// test on a temporary socket with the program check aimed at the built
// pupilbay. HOME, the state, runtime and documents folders are the test's;
// a recording xdg-open comes first on PATH. The agent's socket is root's,
// so these runs need root, as CI has.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <turbojpeg.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "agent/session/pipe_server.hpp"
#include "agent/testing/collected_app_events.hpp"
#include "agent/testing/log_capture.hpp"
#include "agent/testing/recording_file_task.hpp"
#include "base/files.hpp"
#include "base/temp_folder.hpp"
#include "base/testing/eventually.hpp"
#include "hub/testing/child_process.hpp"
#include "platform/single_instance_lock.hpp"
#include "platform/testing/x11_probe.hpp"
#include "platform/testing/xvfb.hpp"
#include "protocol/picture_frame.hpp"
#include "protocol/session_frame.hpp"
#include "protocol/session_message.hpp"

namespace lab {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using agent::session::PendingShare;
using hub::testing::ChildProcess;
using lab::testing::eventually;

// A missing file reads as empty text, so tests can poll for a log or a record before pupilbay has
// created it.
std::string read_text(const fs::path& path) {
  return files::read_file(path).value_or("");
}

// The agent's session server in this process, on a runtime of its own.
class Agent {
 public:
  // Both coroutines are queued before the thread starts, and the thread comes last so that it
  // finds every member ready. From then on the server runs on that thread, while the test looks at
  // it through the locked sessions, the collected events and the log.
  Agent(const std::string& socket, agent::testing::RecordingFileTask& files)
      : sessions_(agent::session::new_app_sessions(clock_)), events_(io_.get_executor()) {
    // The server gets the path of the built pupilbay as the program it accepts, and a file task
    // that records shares and answers them with the frames of share_frames.
    agent::session::SessionPipeParts parts{.sessions = sessions_,
                                           .events = events_,
                                           .checks = fs::path(PUPILBAY_PATH),
                                           .clock = clock_,
                                           .pool = pool_,
                                           .file_task = files.entry(),
                                           .options = {}};
    asio::co_spawn(io_, serve(socket, std::move(parts)), asio::detached);
    asio::co_spawn(io_, agent::testing::collect_app_events(events_, collected_), asio::detached);
    thread_ = std::thread([this] { io_.run(); });
  }
  // The coroutines wait for connections and events without end, so run() has to be stopped rather
  // than left to finish. The join must come before the members go, since the thread uses them, and
  // a std::thread destroyed while joinable ends the process.
  ~Agent() {
    work_.reset();
    io_.stop();
    thread_.join();
  }
  std::shared_ptr<agent::session::AppSessions> sessions() const { return sessions_; }
  // Waits up to 15 s for `count` events; tests compare the whole list, so a missing or surplus
  // event shows.
  std::vector<agent::core::AppEvent> wait_for_events(std::size_t count) { return collected_->wait_for(count, 15s); }
  // Sends one whole frame to every app.
  void send(std::string frame) {
    // The record stays locked while the frame is handed to the apps. They share one copy of it
    // through the shared pointer, which lives as long as any of them holds it.
    auto record = sessions_->lock();
    agent::session::send_frame_to_apps(*record, std::make_shared<const std::string>(std::move(frame)));
  }
  // Asks the apps for pictures (none: no more), as the hub link does.
  void capture(std::optional<protocol::ThumbSettings> settings) {
    // The agent keeps the apps' pictures only while it asks for them; the
    // test keeps them all along, to see what comes after a stop.
    if (settings) sessions_->lock()->capture_settings = settings;
    // Empty settings are sent as well: they are the message that tells the apps to stop.
    send(protocol::encode_to_session(protocol::to_session::Capture{settings}));
  }
  void deliver(PendingShare share) {
    // The share goes to the last entry of `apps`, which is the sole one in the tests here. The
    // lock is held from the check to the delivery, so the app cannot vanish in between.
    // deliver_share gives something that tests true when it fails.
    auto record = sessions_->lock();
    ASSERT_FALSE(record->apps.empty());
    ASSERT_FALSE(agent::session::deliver_share(*record, record->apps.rbegin()->first, std::move(share)));
  }

 private:
  // Static and with parameters by value: they move into the coroutine's own frame, so nothing
  // refers to the constructor's locals once it has returned.
  static asio::awaitable<void> serve(std::string name, agent::session::SessionPipeParts parts) {
    auto serving = agent::session::serve_session_pipe(std::move(name), std::move(parts));
    (void)co_await std::move(serving);
  }

  // The order of these members matters. The sessions are built from the clock, the work guard and
  // the event queue from the io_context, and the thread that uses them all stands last.
  ManualClock clock_;
  BlockingPool pool_{1};
  asio::io_context io_;
  // Keeps run() from returning at a moment when no handler is waiting; the destructor lets go of
  // it first.
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_{io_.get_executor()};
  std::shared_ptr<agent::session::AppSessions> sessions_;
  agent::core::AppEventQueue events_;
  std::shared_ptr<agent::testing::CollectedAppEvents> collected_ =
      std::make_shared<agent::testing::CollectedAppEvents>();
  std::thread thread_;
};

// Each share becomes its offer under its own id and one piece per file.
std::vector<std::string> share_frames(const PendingShare& share) {
  // The offer comes first, because the pieces after it name their files by the position in its
  // list.
  std::vector<std::string> frames{protocol::encode_to_session(
      protocol::to_session::Files{.share_id = share.share_id, .from = share.from, .files = share.files})};
  for (std::size_t i = 0; i < share.files.size(); ++i) {
    // An empty file has no bytes to send, so the offer alone stands for it.
    if (share.files[i].size == 0) continue;
    // A share whose folder is "out of order" sends its piece for the next file.
    const auto index = static_cast<std::uint16_t>(share.folder.filename() == "out of order" ? i + 1 : i);
    // The content is the letter b repeated to the file's size: a file of 5 bytes arrives as
    // "bbbbb", which the sharing test looks for on disk.
    frames.push_back(
        protocol::encode_session_frame(protocol::SessionFrameKind::file_piece,
                                       protocol::write_file_piece(index, std::string(share.files[i].size, 'b')))
            .value());
  }
  return frames;
}

// Gives each pupilbay run a home, a runtime folder and a PATH of the test's own, so nothing of the
// real user's is read or written. Tests then judge a run by three traces: its exit status, its own
// log and output files, and what the agent in this process logged about it.
class Pupilbay : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "the agent's socket is root's: these runs need root, as CI has";
    // The state folder is left out on purpose. pupilbay has to make it itself, and the help test
    // checks that it does not do so needlessly.
    for (const auto& folder : {home_, runtime_, documents_, bin_, home_ / ".config"}) fs::create_directories(folder);
    // The documents folder is told to pupilbay through the desktop's usual user-dirs file, so that
    // shares are saved where the test looks.
    std::ofstream(home_ / ".config" / "user-dirs.dirs") << "XDG_DOCUMENTS_DIR=\"" << documents_.string() << "\"\n";
    // The recording xdg-open: its arguments and where its descriptors lead,
    // then it stays as long as the test's file says. A child lists the
    // shell's descriptors while the shell waits with none of its own open
    // (no directory being read, no command substitution's pipe that closes
    // while it is looked at), so the list holds exactly what it was started
    // with and its script.
    std::ofstream(bin_ / "xdg-open") << "#!/bin/sh\n"
                                        "find /proc/$$/fd -mindepth 1 -fprintf "
                                     << (root_ / "fds.tmp").string()
                                     << " 'fd:%f:%l\\n'\n"
                                        "{ echo \"pid:$$\"; for a in \"$@\"; do echo \"arg:$a\"; done; cat "
                                     << (root_ / "fds.tmp").string() << "; } >> " << (root_ / "opened.tmp").string()
                                     << "\n"
                                        "cp "
                                     << (root_ / "opened.tmp").string() << " " << (root_ / "opened").string()
                                     << "\n"
                                        "if [ -e "
                                     << (root_ / "stay").string() << " ]; then exec sleep 60; fi\n";
    fs::permissions(bin_ / "xdg-open", fs::perms::owner_all);
  }
  void TearDown() override {
    // A recording xdg-open that stayed is ended with its test.
    for (const auto& line : lines(read_text(root_ / "opened"))) {
      if (line.starts_with("pid:")) ::kill(std::stoi(line.substr(4)), SIGKILL);
    }
  }

  // Text without a final newline still gives its last line, and empty text gives no lines at all.
  static std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }

  // USER decides the name of the lock file, pupilbay-student.lock. DISPLAY is empty, so a run has
  // no desktop unless a test passes one. The test's bin folder stands before the inherited PATH,
  // which is still needed for the tools the script calls.
  std::map<std::string, std::string> environment() const {
    return {{"PUPILBAY_SOCKET", socket_},
            {"HOME", home_.string()},
            {"XDG_CONFIG_HOME", (home_ / ".config").string()},
            {"XDG_STATE_HOME", state_.string()},
            {"XDG_RUNTIME_DIR", runtime_.string()},
            {"USER", "student"},
            {"DISPLAY", ""},
            {"PATH", bin_.string() + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin")}};
  }
  // `extra` is laid over the common environment and wins where both name a variable. Runs count
  // from 1 and write to out-1 and err-1, then out-2 and err-2, so output(runs_) and errors(runs_)
  // are those of the latest run.
  std::optional<ChildProcess> start(std::map<std::string, std::string> extra = {}, std::vector<std::string> args = {}) {
    auto env = environment();
    for (auto& [name, value] : extra) env[name] = value;
    const auto out = root_ / ("out-" + std::to_string(++runs_));
    outputs_.push_back(out);
    auto child = ChildProcess::start(PUPILBAY_PATH, env, out.string(), std::move(args),
                                     (root_ / ("err-" + std::to_string(runs_))).string());
    EXPECT_TRUE(child);
    return child;
  }
  std::string output(int run) const { return read_text(root_ / ("out-" + std::to_string(run))); }
  std::string errors(int run) const { return read_text(root_ / ("err-" + std::to_string(run))); }
  fs::path log_file() const { return state_ / "PLOVEN Lab" / "pupilbay.log"; }
  // Searches the whole log, including what earlier runs in the same test wrote. A text that may
  // already be there has to be counted instead, or made unique.
  bool log_says(std::string_view text, std::chrono::milliseconds limit = 15s) const {
    return eventually([&] { return read_text(log_file()).find(text) != std::string::npos; }, limit);
  }
  // The arguments of all calls in one list, in the order they were written. Comparing it with a
  // single address therefore also shows that nothing else was opened.
  std::vector<std::string> opened_args() const {
    std::vector<std::string> args;
    for (const auto& line : lines(read_text(root_ / "opened"))) {
      if (line.starts_with("arg:")) args.push_back(line.substr(4));
    }
    return args;
  }

  agent::testing::LogCapture logs_;
  // Must stand before the paths below, which are built from it as the members are initialised in
  // order.
  TempFolder root_;
  fs::path home_ = root_ / "home";
  fs::path state_ = root_ / "state";
  fs::path runtime_ = root_ / "run";
  fs::path documents_ = root_ / "docs";
  fs::path bin_ = root_ / "bin";
  // The folder "agent" is not made by SetUp; the test that puts a server of its own there has to
  // create it.
  std::string socket_ = (root_ / "agent" / "session.sock").string();
  agent::testing::RecordingFileTask files_{share_frames};
  int runs_ = 0;
  std::vector<fs::path> outputs_;
};

TEST_F(Pupilbay, HelpAndABadArgumentDoNothingElse) {
  struct Case {
    std::string argument;
    int status;
    bool on_error;
  };
  // Help that was asked for goes to standard output with status 0; the same text after a wrong
  // argument goes to standard error with status 2.
  const Case kCases[] = {{"--help", 0, false}, {"--bogus", 2, true}};
  // The agent runs although neither case should need it: otherwise the missing connection checked
  // at the end would prove nothing.
  Agent agent(socket_, files_);
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.argument);
    auto child = start({}, {c.argument});
    ASSERT_EQ(child->wait_exit(10s), c.status);
    const auto shown = c.on_error ? errors(runs_) : output(runs_);
    EXPECT_NE(shown.find("PUPILBAY_SOCKET"), std::string::npos) << shown;
    EXPECT_NE(shown.find("LAB_LOG"), std::string::npos);
    if (c.on_error) {
      EXPECT_NE(shown.find("--bogus"), std::string::npos);
    }
  }
  // No log folder, no lock file and no connection: the arguments are dealt with before any of
  // these are touched.
  EXPECT_FALSE(fs::exists(state_ / "PLOVEN Lab"));
  EXPECT_TRUE(fs::is_empty(runtime_));
  EXPECT_EQ(logs_.count("student app connected"), 0u);
}

TEST_F(Pupilbay, ConnectsSavesSharesOpensWebsitesAndComesBack) {
  Agent agent(socket_, files_);
  auto app = start();
  ASSERT_TRUE(logs_.wait_for("student app connected", 15s));
  ASSERT_TRUE(eventually([&] { return agent.sessions()->list_apps().size() == 1; }));
  const auto apps = agent.sessions()->list_apps();
  EXPECT_EQ(apps[0].version, "0.1.10");
  // DISPLAY is empty in this run, so the app must report that it has no way to take pictures.
  EXPECT_FALSE(apps[0].capture);
  EXPECT_TRUE(apps[0].slides && apps[0].files && apps[0].control);

  // Three shares carry the same file name. None may overwrite another, so the saved names become
  // "report.pdf", "report (2).pdf" and "report (3).pdf".
  for (const char* id : {"s1", "s2", "s3"}) {
    agent.deliver({.share_id = id,
                   .from = "Ms Dara",
                   .files = {{.name = "report.pdf", .size = 5}},
                   .folder = root_ / "shares" / id});
  }
  // A file name that would lead out of the folder must be refused by the app itself, with a
  // message for the teacher's side.
  agent.deliver(
      {.share_id = "s4", .from = "Ms Dara", .files = {{.name = "..", .size = 5}}, .folder = root_ / "shares" / "s4"});
  // This folder name makes share_frames number the single piece 1 instead of 0, a file that the
  // offer does not contain.
  agent.deliver({.share_id = "s5",
                 .from = "Ms Dara",
                 .files = {{.name = "a.txt", .size = 5}},
                 .folder = root_ / "shares" / "out of order"});
  const auto events = agent.wait_for_events(5);
  using Saved = agent::core::FilesSaved;
  // The failures come back as events in the same order as the shares, each under its own id, and
  // the two bad shares do not disturb the three good ones.
  EXPECT_EQ(events, (std::vector<agent::core::AppEvent>{
                        Saved{"s1", std::nullopt}, Saved{"s2", std::nullopt}, Saved{"s3", std::nullopt},
                        Saved{"s4", "A file name is not allowed. Rename the file and try again."},
                        Saved{"s5", "a file piece out of order"}}));
  for (const char* name : {"report.pdf", "report (2).pdf", "report (3).pdf"}) {
    EXPECT_EQ(read_text(documents_ / "PLOVEN Lab" / name), "bbbbb") << name;
  }
  EXPECT_FALSE(fs::exists(documents_ / "PLOVEN Lab" / "a.txt"));

  // A scheme in capitals counts as https, and the address is passed on as it was written. The ftp
  // address goes second, so once its refusal is in the log, the first one has been dealt with too.
  agent.send(protocol::encode_to_session(protocol::to_session::OpenUrl{.url = "HTTPS://example.com/a"}));
  agent.send(protocol::encode_to_session(protocol::to_session::OpenUrl{.url = "ftp://example.com"}));
  ASSERT_TRUE(log_says("website not opened: only http:// and https:// websites can be opened"));
  ASSERT_TRUE(eventually([&] { return !opened_args().empty(); }, 15s));
  EXPECT_EQ(opened_args(), std::vector<std::string>{"HTTPS://example.com/a"});

  // The length is given because the text holds zero bytes; without it the string would end after
  // the Z. Z is 0x5a, the kind that the app names in its log when it drops the connection.
  agent.send(std::string("Z\0\0\0\0", 5));
  ASSERT_TRUE(logs_.wait_for("student app left", 15s));
  // The second connection comes from the same process: the app tries again by itself after a
  // broken link.
  ASSERT_TRUE(eventually([&] { return logs_.count("student app connected") == 2; }, 15s));
  EXPECT_TRUE(log_says("PLOVEN Lab on this PC went away: unknown frame kind 0x5a"));

  app->signal(SIGTERM);
  EXPECT_EQ(app->wait_exit(10s), 0);
}

TEST_F(Pupilbay, ComesBackWhenTheAgentDoes) {
  // Held by pointer so that the agent can go away and come back in the middle of the test, on the
  // same socket path.
  auto agent = std::make_unique<Agent>(socket_, files_);
  auto app = start();
  ASSERT_TRUE(logs_.wait_for("student app connected", 15s));
  agent.reset();
  ASSERT_TRUE(log_says("PLOVEN Lab on this PC went away: "));
  agent = std::make_unique<Agent>(socket_, files_);
  // The capture belongs to the fixture and outlives both agents, so the first connection and the
  // one to the new agent add up to two.
  ASSERT_TRUE(eventually([&] { return logs_.count("student app connected") == 2; }, 15s));
  app->signal(SIGTERM);
  EXPECT_EQ(app->wait_exit(10s), 0);
}

TEST_F(Pupilbay, OnePerUserUnlessTheAgentAsks) {
  Agent agent(socket_, files_);
  auto first = start();
  ASSERT_TRUE(logs_.wait_for("student app connected", 15s));
  auto second = start();
  // Finding another instance is no error: the second run ends with status 0, and the first keeps
  // its connection undisturbed.
  EXPECT_EQ(second->wait_exit(10s), 0);
  EXPECT_TRUE(log_says("the student app is already running"));
  EXPECT_EQ(logs_.count("student app left"), 0u);
  EXPECT_EQ(agent.sessions()->list_apps().size(), 1u);
  first->signal(SIGTERM);
  ASSERT_EQ(first->wait_exit(10s), 0);

  // Another process of the student's holds the lock.
  auto held = platform::SingleInstanceLock::acquire(runtime_ / "pupilbay-student.lock");
  ASSERT_TRUE(held);
  auto by_hand = start();
  EXPECT_EQ(by_hand->wait_exit(10s), 0);
  // The same start as the one just before but for this variable, which alone makes the difference
  // between leaving quietly and going on without the lock. The count of two shows that the start
  // by hand did not connect.
  auto by_agent = start({{"PUPILBAY_FROM_AGENT", "1"}});
  ASSERT_TRUE(eventually([&] { return logs_.count("student app connected") == 2; }, 15s));
  EXPECT_TRUE(log_says("another process holds " + (runtime_ / "pupilbay-student.lock").string() +
                       "; starting anyway, as PLOVEN Lab on this PC asked"));
  by_agent->signal(SIGTERM);
  EXPECT_EQ(by_agent->wait_exit(10s), 0);
}

TEST_F(Pupilbay, ALockFileThatCannotBeHadIsAnError) {
  // A folder where the lock file belongs cannot be opened for locking, not even by root. This has
  // to be told apart from a lock somebody holds: status 1 here, 0 there.
  fs::create_directories(runtime_ / "pupilbay-student.lock");
  auto child = start();
  EXPECT_EQ(child->wait_exit(10s), 1);
  // The process has ended, so its log is complete and one look is enough.
  const auto log = read_text(log_file());
  EXPECT_NE(log.find((runtime_ / "pupilbay-student.lock").string() + " cannot be locked: "), std::string::npos) << log;
  EXPECT_NE(log.find(" error pupilbay_lib: "), std::string::npos) << log;
}

TEST_F(Pupilbay, TheLogIsStartedAnewOnlyPastTwoMebibytes) {
  struct Case {
    std::uint64_t size;
    bool kept;
  };
  // The limit is 2 × 1024 × 1024 = 2,097,152 bytes. A log of exactly that size is continued, and
  // one byte more starts it anew.
  constexpr Case kCases[] = {{2'097'152, true}, {2'097'153, false}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.size);
    fs::create_directories(log_file().parent_path());
    std::ofstream(log_file(), std::ios::trunc) << std::string(c.size, 'x');
    auto child = start();
    // No agent runs here, so this line is a sure sign that logging has begun. The file was just
    // filled with x, so the line cannot be left over from the round before.
    ASSERT_TRUE(log_says("cannot reach PLOVEN Lab on this PC"));
    child->signal(SIGTERM);
    ASSERT_EQ(child->wait_exit(10s), 0);
    const auto log = read_text(log_file());
    // A continued log still begins with the x's and has grown beyond its old size. A new one has
    // neither: it holds the few lines of this run.
    EXPECT_EQ(log.starts_with(std::string(100, 'x')), c.kept);
    EXPECT_EQ(log.size() > c.size, c.kept);
  }
}

TEST_F(Pupilbay, WithoutItsStateFolderItLogsToStandardOutput) {
  // A plain file takes the place of the folder. Taking away permissions would not do, since the
  // test runs as root, but nobody can make a folder beneath a file.
  fs::remove_all(state_);
  std::ofstream(state_) << "a file";
  auto child = start();
  ASSERT_TRUE(
      eventually([&] { return output(runs_).find("cannot reach PLOVEN Lab on this PC") != std::string::npos; }, 15s));
  child->signal(SIGTERM);
  EXPECT_EQ(child->wait_exit(10s), 0);
}

TEST_F(Pupilbay, ASocketServedByAnotherUserIsRefused) {
  const auto folder = root_ / "agent";
  fs::create_directories(folder);
  // The server below runs without root's rights, so it must be able to pass through the test's
  // folder and create its socket in the inner one.
  fs::permissions(root_.path(), fs::perms::all);
  fs::permissions(folder, fs::perms::all);
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t server = ::fork();
  ASSERT_GE(server, 0);
  // The group is given up before the user, because after setuid the process may no longer change
  // its group. The child leaves through _exit or a signal, so it does not run the rest of the test
  // or its clean-up a second time.
  if (server == 0) {
    // The child: nobody's own server on the socket.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
    const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // One byte less than the field holds, so the zero from the initialisation still ends the path.
    std::strncpy(address.sun_path, socket_.c_str(), sizeof(address.sun_path) - 1);
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || ::listen(listener, 8) != 0) {
      ::_exit(4);
    }
    (void)!::write(ready[1], "r", 1);
    // Connections are accepted and closed at once. The app must see who serves the socket without
    // getting a word from it.
    for (;;) {
      const int connection = ::accept(listener, nullptr, nullptr);
      if (connection >= 0) ::close(connection);
    }
  }
  ::close(ready[1]);
  char byte = 0;
  // Waits until the child is listening. The parent has closed its own writing end, so if the child
  // fails early the read gives 0 and the test fails here instead of hanging.
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  ::close(ready[0]);
  auto child = start();
  // The number must be the child's process id, and 65534 is the user it changed to, so the app
  // judged the real owner of the other end and not the path of the socket.
  EXPECT_TRUE(log_says("cannot reach PLOVEN Lab on this PC (the pipe is served by process " + std::to_string(server) +
                       " in session 65534, not by the PLOVEN Lab service)"));
  child->signal(SIGTERM);
  EXPECT_EQ(child->wait_exit(10s), 0);
  ::kill(server, SIGKILL);
  ::waitpid(server, nullptr, 0);
}

TEST_F(Pupilbay, NothingItOpenedKeepsItAlive) {
  // With this file present the recording xdg-open stays for 60 s, so a child of the app's is still
  // alive when the app is killed.
  std::ofstream(root_ / "stay") << "stay";
  Agent agent(socket_, files_);
  auto app = start();
  ASSERT_TRUE(eventually([&] { return agent.sessions()->list_apps().size() == 1; }, 15s));
  agent.send(protocol::encode_to_session(protocol::to_session::OpenUrl{.url = "https://example.com/stay"}));
  ASSERT_TRUE(eventually([&] { return !opened_args().empty(); }, 15s));
  std::vector<std::string> fds;
  for (const auto& line : lines(read_text(root_ / "opened"))) {
    // "fd:0:/dev/null" becomes "0:/dev/null": the descriptor's number and where it leads.
    if (line.starts_with("fd:")) fds.push_back(line.substr(3));
  }
  for (const auto* fd : {"0:/dev/null", "1:/dev/null", "2:/dev/null"}) {
    EXPECT_NE(std::find(fds.begin(), fds.end(), fd), fds.end()) << fd;
  }
  for (const auto& fd : fds) {
    // Besides the standard three, only the shell's own: its script.
    const bool shells = fd.find("xdg-open") != std::string::npos;
    EXPECT_TRUE(fd.starts_with("0:") || fd.starts_with("1:") || fd.starts_with("2:") || shells) << fd;
    // A socket passed on would keep the link open after the app's death, and a lock passed on
    // would keep the next start out for as long as the opened program runs.
    EXPECT_EQ(fd.find("socket:"), std::string::npos) << fd;
    EXPECT_EQ(fd.find(".lock"), std::string::npos) << fd;
  }

  // SIGKILL leaves the app no chance to tidy up. The agent can notice within 3 s only if the
  // kernel closed the last copy of the socket, although the opened program still runs.
  app->signal(SIGKILL);
  EXPECT_TRUE(logs_.wait_for("student app left", 3s));
  // The lock has to be free at once as well. This start gets no special variable, so it would
  // leave with "already running" if the sleeping child still held it.
  auto next = start();
  ASSERT_TRUE(eventually([&] { return logs_.count("student app connected") == 2; }, 15s));
  EXPECT_EQ(read_text(log_file()).find("already running"), std::string::npos);
  next->signal(SIGTERM);
  EXPECT_EQ(next->wait_exit(10s), 0);
}

// The real pupilbay on an Xvfb desktop that shows the test pattern.
class PupilbayOnADesktop : public Pupilbay {
 protected:
  void SetUp() override {
    Pupilbay::SetUp();
    // A skip in the base's SetUp returns from that function alone, so it has to be asked about
    // here before a desktop is started.
    if (IsSkipped()) return;
    if (auto why = platform::testing::Xvfb::unavailable()) GTEST_SKIP() << *why;
    auto started = platform::testing::Xvfb::start();
    ASSERT_TRUE(started) << started.error().describe();
    xvfb_.emplace(std::move(*started));
    xvfb_->draw_quadrants();
  }

  std::optional<ChildProcess> start_on_desktop() { return start({{"DISPLAY", xvfb_->display()}}); }

  // Every picture the agent keeps, in order, once each: for `span`, and on
  // until there are `at_least` (for at most `limit`).
  static std::vector<protocol::Thumbnail> pictures_within(Agent& agent, std::chrono::milliseconds span,
                                                          std::size_t at_least = 0,
                                                          std::chrono::milliseconds limit = 30s) {
    // Looks every 5 ms and takes a picture as new when its time differs from the last one seen.
    // With a span of 3 s, at least 8 and a limit of 30 s, it runs for 3 s, and longer only while
    // fewer than 8 have come.
    std::vector<protocol::Thumbnail> seen;
    const auto start = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - start < span ||
           (seen.size() < at_least && std::chrono::steady_clock::now() - start < limit)) {
      // The hour is a generous age limit, so no picture of this test is held back for being too
      // old.
      if (auto latest = agent.sessions()->latest_picture(std::chrono::hours(1))) {
        if (seen.empty() || seen.back().taken_at != latest->taken_at) seen.push_back(std::move(*latest));
      }
      std::this_thread::sleep_for(5ms);
    }
    return seen;
  }

  // The pace lines of the capture thread ("picture took 12 ms; next in
  // 188 ms") in the log, after the last line holding `from` (or all of
  // them): each picture's time and the pause it asked for after it.
  std::vector<std::pair<int, int>> capture_paces(std::string_view from = {}) const {
    std::vector<std::pair<int, int>> paces;
    for (const auto& line : lines(read_text(log_file()))) {
      if (!from.empty() && line.find(from) != std::string::npos) {
        // Every line holding `from` empties the list again, so what remains at the end follows the
        // last of them.
        paces.clear();
        continue;
      }
      const auto at = line.find(" pupilbay_lib::capture: picture took ");
      if (at == std::string::npos) continue;
      int took = 0, next = 0;
      // Both numbers must be read for the line to count, so a line that is still being written is
      // passed over.
      if (std::sscanf(line.c_str() + at, " pupilbay_lib::capture: picture took %d ms; next in %d ms", &took, &next) ==
          2)
        paces.emplace_back(took, next);
    }
    return paces;
  }

  std::size_t capture_warnings() const {
    std::size_t count = 0;
    for (const auto& line : lines(read_text(log_file()))) {
      // Level, message and tool must all stand on the same line, so warnings about other matters
      // are not counted.
      if (line.find(" warn ") != std::string::npos &&
          line.find(" pupilbay_lib::capture: screen picture failed: ") != std::string::npos &&
          line.ends_with(" tool=import")) {
        ++count;
      }
    }
    return count;
  }

  std::optional<platform::testing::Xvfb> xvfb_;
};

// `rgb` holds three bytes a pixel, rows without padding. In a picture 480 wide, the pixel at 120,
// 60 begins at (60 × 480 + 120) × 3 = 86,760. at() checks no bounds, so the size and a non-empty
// `rgb` are to be checked first.
struct Decoded {
  int width = 0, height = 0;
  std::vector<unsigned char> rgb;
  platform::testing::Rgb at(int x, int y) const {
    const auto* pixel = rgb.data() + (static_cast<std::size_t>(y) * width + x) * 3;
    return (platform::testing::Rgb{pixel[0]} << 16) | (platform::testing::Rgb{pixel[1]} << 8) | pixel[2];
  }
};

Decoded decode_jpeg(const std::string& jpeg) {
  Decoded decoded;
  tjhandle handle = tjInitDecompress();
  const auto* bytes = reinterpret_cast<const unsigned char*>(jpeg.data());
  int subsampling = 0, colourspace = 0;
  // The header comes first, as the buffer can be sized only once width and height are known. Both
  // calls give 0 for success, and a picture that does not decode leaves `rgb` empty.
  if (tjDecompressHeader3(handle, bytes, jpeg.size(), &decoded.width, &decoded.height, &subsampling, &colourspace) ==
      0) {
    decoded.rgb.resize(static_cast<std::size_t>(decoded.width) * decoded.height * 3);
    if (tjDecompress2(handle, bytes, jpeg.size(), decoded.rgb.data(), decoded.width, 0, decoded.height, TJPF_RGB, 0) !=
        0) {
      decoded.rgb.clear();
    }
  }
  tjDestroy(handle);
  return decoded;
}

// Each channel within `tolerance`: JPEG is lossy.
bool near_colour(platform::testing::Rgb got, platform::testing::Rgb want, int tolerance) {
  // Red, green and blue are compared one by one as signed numbers, so a difference either way
  // counts. With a tolerance of 12, 0xf0 against 0xff is 15 apart and fails.
  for (int shift : {16, 8, 0}) {
    if (std::abs(static_cast<int>((got >> shift) & 0xff) - static_cast<int>((want >> shift) & 0xff)) > tolerance) {
      return false;
    }
  }
  return true;
}

TEST_F(PupilbayOnADesktop, SendsThePicturesAskedForUntilToldToStop) {
  Agent agent(socket_, files_);
  // The pace lines that capture_paces reads are logged at debug level, so the capture part alone
  // is turned up.
  auto app = start({{"DISPLAY", xvfb_->display()}, {"LAB_LOG", "info,pupilbay_lib::capture=debug"}});
  ASSERT_TRUE(eventually([&] { return agent.sessions()->list_apps().size() == 1; }, 15s));
  EXPECT_EQ(agent.sessions()->list_apps()[0].capture, "import");
  EXPECT_TRUE(log_says("screen pictures tool=import"));

  agent.capture(protocol::ThumbSettings{.every_ms = 200, .width = 480});
  ASSERT_TRUE(eventually([&] { return agent.sessions()->latest_picture(std::chrono::hours(1)).has_value(); }, 15s));
  const auto pictures = pictures_within(agent, 3s, 8);
  ASSERT_GE(pictures.size(), 8u);
  // About five a second: each picture starts 200 ms after the start of the
  // one before, or 15 ms after its end when it took longer. The pauses the
  // capture asked for say so of every picture; and never more often than
  // every 200 ms, by the pictures' own times (a picture is stamped once
  // made, so the first one's making does not count).
  ASSERT_TRUE(eventually([&] { return capture_paces().size() >= pictures.size(); }, 15s)) << read_text(log_file());
  const auto paces = capture_paces();
  for (const auto& [took, next] : paces) {
    SCOPED_TRACE(::testing::Message() << "took " << took << " ms");
    // A picture that took 12 ms is followed by a pause of 188. One that took 190 would leave 10,
    // and is given the least pause of 15.
    EXPECT_EQ(next, std::max(200 - took, 15));
  }
  // Eight pictures have seven gaps, and the first is left out because of the time its making took:
  // 6 × 200 = 1,200 ms at the least.
  EXPECT_GE(pictures.back().taken_at - pictures.front().taken_at, (pictures.size() - 2) * 200);

  const auto& picture = pictures.back();
  EXPECT_TRUE(protocol::check_picture(picture.view()));
  EXPECT_EQ(picture.width, 480);
  // The width is the one asked for, and the height follows the 1920 × 1080 screen: 480 × 1080 /
  // 1920 = 270.
  EXPECT_EQ(picture.height, 270);
  const Decoded decoded = decode_jpeg(picture.picture);
  ASSERT_EQ(decoded.width, 480);
  ASSERT_EQ(decoded.height, 270);
  ASSERT_FALSE(decoded.rgb.empty());
  // Away from the edges and the line, each quadrant's own colour.
  for (const auto& [x, y] : {std::pair{120, 60}, std::pair{360, 60}, std::pair{120, 210}, std::pair{360, 210}}) {
    SCOPED_TRACE(::testing::Message() << "at " << x << "," << y);
    // The picture is a quarter of the screen in each direction, so the point 120, 60 stands for
    // 480, 240 on the desktop.
    const auto want = xvfb_->quadrant_colour(x * 4, y * 4);
    EXPECT_TRUE(near_colour(decoded.at(x, y), want, 12)) << std::hex << decoded.at(x, y) << " for " << want;
  }

  const auto stops = [&] {
    const auto all = lines(read_text(log_file()));
    return std::ranges::count_if(all, [](const std::string& line) {
      return line.find("pupilbay_lib::capture: no more pictures asked") != std::string::npos;
    });
  };
  // Counted before the request, so that the wait is for one new line and not for any that may
  // already be there.
  const auto stops_before = stops();
  agent.capture(std::nullopt);
  ASSERT_TRUE(eventually([&] { return stops() == stops_before + 1; }, 15s)) << read_text(log_file());
  ASSERT_TRUE(log_says("pictures ended", 30s));
  // At most the picture under way when the request came.
  EXPECT_LE(capture_paces("no more pictures asked").size(), 1u) << read_text(log_file());
  EXPECT_EQ(capture_warnings(), 0u);

  app->signal(SIGTERM);
  EXPECT_EQ(app->wait_exit(10s), 0);
}

TEST_F(PupilbayOnADesktop, ALostDesktopGivesThreeWarningsThenSilenceAndTheLinkStays) {
  Agent agent(socket_, files_);
  auto app = start_on_desktop();
  ASSERT_TRUE(eventually([&] { return agent.sessions()->list_apps().size() == 1; }, 15s));
  agent.capture(protocol::ThumbSettings{.every_ms = 200, .width = 480});
  ASSERT_TRUE(eventually([&] { return agent.sessions()->latest_picture(std::chrono::hours(1)).has_value(); }, 15s));

  // The desktop disappears while pictures are still being asked for; nobody tells the app to stop.
  xvfb_->stop();
  ASSERT_TRUE(eventually([&] { return capture_warnings() == 3; }, 15s)) << read_text(log_file());
  EXPECT_TRUE(log_says("screen picture failed: no screen to copy (is a desktop shown?) tool=import"));
  // The fourth failure and later ones wait 30 s each, without a word.
  std::this_thread::sleep_for(2s);
  EXPECT_EQ(capture_warnings(), 3u);
  // Failing pictures must not cost the connection: the app is still listed, has not left in
  // between, and its process runs.
  EXPECT_EQ(agent.sessions()->list_apps().size(), 1u);
  EXPECT_EQ(logs_.count("student app left"), 0u);
  EXPECT_FALSE(app->exited());

  app->signal(SIGTERM);
  EXPECT_EQ(app->wait_exit(10s), 0);
}

// pupilbay on an Xvfb desktop of its own (1920 × 1080), which the test reads
// back through a probe of its own; the sink's DEBUG lines are logged.
class PupilbayControlled : public PupilbayOnADesktop {
 protected:
  void SetUp() override {
    PupilbayOnADesktop::SetUp();
    // A failed assertion in the base's SetUp returns from that function alone too. Without this
    // check the next line would use a desktop that did not start.
    if (IsSkipped() || HasFatalFailure()) return;
    auto probe = platform::testing::XProbe::open(xvfb_->display());
    ASSERT_TRUE(probe) << probe.error().describe();
    probe_.emplace(std::move(*probe));
  }

  // Hides the base's function of the same name. It is not virtual, so which one runs depends on
  // the type it is called through.
  std::optional<ChildProcess> start_on_desktop() {
    return start({{"DISPLAY", xvfb_->display()}, {"LAB_LOG", "info,pupilbay_lib::input=debug"}});
  }
  static std::string status(bool controlled) {
    return protocol::encode_to_session(protocol::to_session::Status{.status = {.controlled = controlled}});
  }
  static std::string input(std::vector<protocol::InputEvent> events) {
    return protocol::encode_to_session(protocol::to_session::Input{.events = std::move(events)});
  }
  // pupilbay handles the agent's messages in order: once it has refused
  // this website, everything sent before it was handled.
  bool handled_so_far(Agent& agent) {
    // The running number gives each mark an address of its own, so the line of an earlier mark is
    // not taken for this one.
    const auto url = "ftp://example.com/" + std::to_string(++marks_);
    agent.send(protocol::encode_to_session(protocol::to_session::OpenUrl{.url = url}));
    return log_says("url=" + url);
  }
  std::pair<int, int> pointer() const {
    const auto now = probe_->pointer();
    return {now.x, now.y};
  }
  // Asks again until the pointer is there, since input reaches the desktop some time after the
  // agent sent it.
  bool pointer_at(std::pair<int, int> want) const {
    return eventually([&] { return pointer() == want; });
  }
  // The keysyms of the keys down now.
  std::vector<std::string> keys_down() const {
    std::vector<std::string> names;
    for (const auto keycode : probe_->keys_down()) names.push_back(probe_->keysym(keycode));
    return names;
  }
  // Compares the whole list, so a further key held down fails as well; an empty list asks that
  // none be down.
  bool keys_are(std::vector<std::string> want) const {
    return eventually([&] { return keys_down() == want; });
  }
  std::size_t log_count(std::string_view text) const {
    const auto log = read_text(log_file());
    std::size_t count = 0;
    for (auto at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++count;
    return count;
  }

  std::optional<platform::testing::XProbe> probe_;
  int marks_ = 0;
};

using protocol::input::Key;
using protocol::input::Move;

TEST_F(PupilbayControlled, TheTeachersInputActsOnlyWhileControlledAndNothingStaysHeld) {
  auto agent = std::make_unique<Agent>(socket_, files_);
  auto app = start_on_desktop();
  ASSERT_TRUE(eventually([&] { return agent->sessions()->list_apps().size() == 1; }, 15s));
  const auto at_start = pointer();

  // Not controlled: nothing moves, nothing is logged about it.
  agent->send(input({Move{.x = 2500, .y = 2500}, Key{.code = "ShiftLeft", .down = true}}));
  // Waiting for the mark makes the checks below meaningful: the input has been handled by then, so
  // an unmoved pointer means it was ignored and not merely late. That is why they look once,
  // without retrying.
  ASSERT_TRUE(handled_so_far(*agent));
  EXPECT_EQ(pointer(), at_start);
  EXPECT_TRUE(keys_down().empty());

  agent->send(status(true));
  agent->send(input({Move{.x = 5000, .y = 5000}, Key{.code = "ShiftLeft", .down = true}}));
  // Positions run from 0 to 10000 across the screen, with the last pixel at 10000. Half of 1919 is
  // 959.5 and half of 1079 is 539.5, both cut down: 959, 539.
  EXPECT_TRUE(pointer_at({959, 539}));
  EXPECT_TRUE(keys_are({"Shift_L"}));

  // Control ends: the key goes up.
  agent->send(status(false));
  // No key-up was sent. The app has to remember what it pressed for the teacher and release it by
  // itself.
  EXPECT_TRUE(keys_are({}));
  EXPECT_TRUE(log_says("let go of what the teacher held count=1"));

  // The agent goes away while the key is down: it goes up too.
  agent->send(status(true));
  agent->send(input({Key{.code = "ShiftLeft", .down = true}}));
  ASSERT_TRUE(keys_are({"Shift_L"}));
  agent.reset();
  EXPECT_TRUE(keys_are({}));
  EXPECT_TRUE(log_says("PLOVEN Lab on this PC went away"));
  // One release for the end of control and one for the lost link, each with a single key.
  EXPECT_EQ(log_count("let go of what the teacher held count=1"), 2u);
  EXPECT_EQ(log_count("teacher's input refused"), 0u);

  app->signal(SIGTERM);
  EXPECT_EQ(app->wait_exit(10s), 0);
}

TEST_F(PupilbayControlled, WithTheDesktopGoneInputSendsNothingAndTheLinkStays) {
  Agent agent(socket_, files_);
  auto app = start_on_desktop();
  ASSERT_TRUE(eventually([&] { return agent.sessions()->list_apps().size() == 1; }, 15s));
  agent.send(status(true));
  agent.send(input({Move{.x = 10000, .y = 10000}}));
  // The far end of the range is the last pixel, 1919, 1079, and not one beyond the 1920 × 1080
  // screen.
  ASSERT_TRUE(pointer_at({1919, 1079}));

  xvfb_->stop();
  // The first input after the loss is the one that discovers it, and the log says that the X
  // server has gone. The next finds no display at all and is logged with another reason, so the
  // two must be sent and awaited in this order.
  agent.send(input({Move{.x = 0, .y = 0}}));
  EXPECT_TRUE(log_says("teacher's input not sent (1 events): the X server has gone"));
  agent.send(input({Key{.code = "KeyA", .down = true}}));
  EXPECT_TRUE(log_says("teacher's input not sent (1 events): no X display to send it to"));
  // The app still works through the agent's messages after both failures, so the lost desktop has
  // neither ended it nor blocked it.
  ASSERT_TRUE(handled_so_far(agent));
  EXPECT_EQ(agent.sessions()->list_apps().size(), 1u);
  EXPECT_EQ(logs_.count("student app left"), 0u);
  // Counts in the app's own log what the check before it counts on the agent's side: neither end
  // saw the link break.
  EXPECT_EQ(log_count("went away"), 0u) << read_text(log_file()) << errors(runs_);

  app->signal(SIGTERM);
  EXPECT_EQ(app->wait_exit(10s), 0);
}

}  // namespace
}  // namespace lab
