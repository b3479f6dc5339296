#include "agent/program/entry.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <mutex>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "agent/program/logging.hpp"
#include "agent/program/pc_side.hpp"
#include "agent/testing/log_capture.hpp"
#include "agent/testing/recording_service_host.hpp"
#include "base/files.hpp"
#include "base/log.hpp"
#include "base/temp_folder.hpp"

namespace lab::agent::program {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::ServiceState;
using platform::ServiceStatus;
using testing::LogCapture;
using testing::RecordingServiceHost;

asio::awaitable<Result<std::vector<discovery::DiscoveredHub>>> nobody_answers(std::chrono::milliseconds) {
  co_return std::vector<discovery::DiscoveredHub>{};
}

std::string content(const fs::path& path) {
  auto text = files::read_file(path);
  return text ? *text : "<missing>";
}

// One program with stand-ins, its root in a temporary folder.
class Program {
 public:
  explicit Program(RecordingPcSide::Script pc = {}, RecordingServiceHost::Script host = {})
      : pc_(std::move(pc)), host_(host) {}
  ~Program() { log::init(log::Filter{}, false); }

  ProgramParts parts(std::vector<std::string> words) {
    words.insert(words.begin(), "seatwarden");
    return ProgramParts{.pc = pc_,
                        .host = host_,
                        .paths = platform::agent_paths(root_.path()),
                        .argv = std::move(words),
                        .out =
                            [this](std::string_view text) {
                              std::lock_guard lock(mutex_);
                              out_ += text;
                            },
                        .finder = discovery::HubFinder{.look = nobody_answers, .probe = {}},
                        .link = waiting_link(),
                        .not_paired_every = 20ms};
  }
  std::string out() const {
    std::lock_guard lock(mutex_);
    return out_;
  }
  fs::path log_file() const { return platform::agent_paths(root_.path()).log_dir / "agent.log"; }
  platform::AgentPaths paths() const { return platform::agent_paths(root_.path()); }

  TempFolder root_;
  RecordingPcSide pc_;
  RecordingServiceHost host_;

 private:
  mutable std::mutex mutex_;
  std::string out_;
};

constexpr std::uint32_t kStop = platform::service_control::kStop;

ServiceStatus running_status() {
  return {.state = ServiceState::running, .controls_accepted = 5, .wait_hint = 5000ms};
}
ServiceStatus stopped_status(std::uint32_t specific) {
  return {.state = ServiceState::stopped,
          .win32_exit_code = specific == 0 ? 0u : 1066u,
          .service_specific_exit_code = specific,
          .wait_hint = 5000ms};
}

// Runs `service` through the recording host: agent_main hands it over, the
// host runs service_main on its own thread.
void start_service(Program& program, ProgramParts& parts) {
  auto args = std::get<Args>(parse_command_line(parts.argv));
  ASSERT_TRUE(agent_main(args, parts).has_value());
}

const Result<std::vector<std::string>> kSafe = std::vector<std::string>{"moved aside: x"};
const Result<std::vector<std::string>> kUnsafe = fail(Errc::io, "Permission denied");

TEST(Service, RunsUntilStoppedAndReportsRunningThenStopped) {
  Program program({.data_folder = kSafe});
  auto parts = program.parts({"service"});
  LogCapture log;
  start_service(program, parts);
  ASSERT_TRUE(program.host_.wait_for(ServiceState::running, 10s));
  ASSERT_TRUE(log.wait_for("this PC is not paired with a lab yet"));
  EXPECT_EQ(program.host_.send_control(platform::service_control::kInterrogate), 0u);
  EXPECT_EQ(program.host_.send_control(platform::service_control::kPause), 120u);
  EXPECT_EQ(program.host_.send_control(platform::service_control::kPreshutdown), 120u);
  EXPECT_EQ(program.host_.send_control(platform::service_control::kSessionChange), 120u);
  EXPECT_EQ(program.host_.send_control(kStop), 0u);
  ASSERT_TRUE(program.host_.wait_done(10s));
  EXPECT_EQ(program.host_.statuses(), (std::vector<ServiceStatus>{running_status(), stopped_status(0)}));
  EXPECT_EQ(program.host_.registered_name(), "PLOVENLabAgent");
  const auto text = content(program.log_file());
  EXPECT_NE(text.find("seatwarden::service: PLOVEN Lab service starting version=0.1.10"), std::string::npos) << text;
  EXPECT_NE(text.find("warn  seatwarden::service: moved aside: x"), std::string::npos);
  EXPECT_EQ(log.count("the service stopped"), 0u);
}

TEST(Service, FailuresAreReportedAsFailures) {
  struct Case {
    const char* name;
    RecordingPcSide::Script pc;
    const char* agent_toml;
    std::size_t stack;
    std::vector<ServiceStatus> want;
    std::string logged;
  };
  const Case cases[] = {
      {"data folder not safe",
       {.data_folder = kUnsafe},
       nullptr,
       kAgentStackBytes,
       {stopped_status(1)},
       "the service stopped: could not make @/var/lib/ploven-lab safe: Permission denied"},
      {"broken agent.toml",
       {.data_folder = kSafe},
       "[agent]\n",
       kAgentStackBytes,
       {running_status(), stopped_status(2)},
       "the service stopped: reading @/etc/ploven-lab/agent.toml: unknown field"},
      {"no agent thread",
       {.data_folder = kSafe},
       nullptr,
       1,
       {running_status(), stopped_status(3)},
       "the service stopped: starting the agent thread"},
      {"crash on the agent thread",
       {.data_folder = kSafe, .hardware_panic = "boom"},
       nullptr,
       kAgentStackBytes,
       {running_status(), stopped_status(3)},
       "the service stopped: the agent crashed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Program program(c.pc);
    auto parts = program.parts({"service"});
    parts.agent_stack_bytes = c.stack;
    if (c.agent_toml) {
      fs::create_directories(program.paths().config_file.parent_path());
      std::ofstream(program.paths().config_file) << c.agent_toml;
    }
    LogCapture log;
    start_service(program, parts);
    ASSERT_TRUE(program.host_.wait_done(10s));
    EXPECT_EQ(program.host_.statuses(), c.want);
    std::string want = c.logged;
    if (auto at = want.find('@'); at != std::string::npos) want.replace(at, 1, program.root_.path().string());
    EXPECT_EQ(log.count(want), 1u) << want;
  }
}

TEST(Service, FailedRegistrationReportsNothing) {
  Program program({.data_folder = kSafe}, {.fail_registration = true});
  auto parts = program.parts({"service"});
  LogCapture log;
  start_service(program, parts);
  ASSERT_TRUE(program.host_.wait_done(10s));
  EXPECT_TRUE(program.host_.statuses().empty());
  EXPECT_EQ(log.count("the service stopped: The specified service does not exist as an installed service."), 1u);
}

TEST(Service, OptionsBeforeServiceTakeEffect) {
  Program program({.data_folder = kSafe});
  const auto state = program.root_ / "own-state";
  auto parts = program.parts({"--state-dir", state.string(), "service"});
  LogCapture log;
  start_service(program, parts);
  ASSERT_TRUE(log.wait_for("this PC is not paired"));
  EXPECT_TRUE(fs::exists(state / "device-id"));
  EXPECT_TRUE(fs::exists(state / "agent.lock"));
  EXPECT_EQ(program.host_.send_control(kStop), 0u);
  ASSERT_TRUE(program.host_.wait_done(10s));
}

TEST(Service, ControlHandlerStopsOnce) {
  StopSignal stop;
  StopSlot slot;
  slot.sender = stop;
  EXPECT_EQ(service_control_handler(platform::service_control::kInterrogate, 0, nullptr, &slot), 0u);
  EXPECT_FALSE(stop.fired());
  EXPECT_EQ(service_control_handler(kStop, 0, nullptr, &slot), 0u);
  EXPECT_TRUE(stop.fired());
  EXPECT_FALSE(slot.sender.has_value());
  EXPECT_EQ(service_control_handler(platform::service_control::kShutdown, 0, nullptr, &slot), 0u);
}

TEST(Service, RefusedFromAPromptOnLinux) {
  Program program;
  auto host = platform::system_service_host();
  auto parts = program.parts({"service"});
  ProgramParts real{.pc = parts.pc,
                    .host = *host,
                    .paths = parts.paths,
                    .argv = parts.argv,
                    .out = parts.out,
                    .finder = parts.finder,
                    .link = parts.link};
  auto ran = agent_main(std::get<Args>(parse_command_line(real.argv)), real);
  ASSERT_FALSE(ran.has_value());
  EXPECT_EQ(ran.error().chain().front(), "only Windows' service manager starts this; use: sc start PLOVENLabAgent");
  EXPECT_EQ(ran.error().chain().size(), 2u);
}

TEST(Prompt, SecureDataChecksTheFolderAndRunsNothingElse) {
  Program program({.data_folder = std::vector<std::string>{"one", "two"}});
  auto parts = program.parts({"secure-data"});
  LogCapture log;
  auto ran = agent_main(std::get<Args>(parse_command_line(parts.argv)), parts);
  ASSERT_TRUE(ran.has_value());
  EXPECT_EQ(program.pc_.calls(), std::vector<std::string>{"check_data_folder " + program.paths().data_dir.string()});
  std::vector<std::string> warnings;
  for (const auto& line : log.lines()) {
    if (line.level == log::Level::warn) warnings.push_back(line.message);
  }
  EXPECT_EQ(warnings, (std::vector<std::string>{"one", "two"}));
  // The log file is opened after the check, and holds its notes.
  EXPECT_NE(content(program.log_file()).find("warn  seatwarden: two"), std::string::npos);

  Program failing({.data_folder = kUnsafe});
  auto failing_parts = failing.parts({"secure-data"});
  auto refused = agent_main(std::get<Args>(parse_command_line(failing_parts.argv)), failing_parts);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().report(),
            "could not make " + failing.paths().data_dir.string() + " safe\n\nCaused by:\n    Permission denied");
  EXPECT_FALSE(fs::exists(failing.log_file()));
}

TEST(Prompt, OnlyAnElevatedStartChecksTheDataFolderAndBeforeAnythingElse) {
  for (const bool elevated : {true, false}) {
    SCOPED_TRACE(elevated);
    Program program({.elevated = elevated, .data_folder = kSafe});
    auto parts = program.parts({"doctor"});
    LogCapture log;
    auto ran = agent_main(std::get<Args>(parse_command_line(parts.argv)), parts);
    ASSERT_TRUE(ran.has_value()) << ran.error().describe();
    const auto calls = program.pc_.calls();
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(calls[0], "is_elevated");
    EXPECT_EQ(calls[1] == "check_data_folder " + program.paths().data_dir.string(), elevated);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "check_data_folder " + program.paths().data_dir.string()),
              elevated ? 1 : 0);
    EXPECT_EQ(log.count("moved aside: x"), elevated ? 1u : 0u);
  }
}

TEST(Prompt, JobsPrintTheirText) {
  struct Case {
    std::vector<std::string> words;
    std::string want;
  };
  const Case cases[] = {
      {{"doctor"}, "PLOVEN Lab: PC check (seatwarden 0.1.10)\n  The PC check is not built yet.\n"},
      {{"report"},
       "PLOVEN Lab: PC check (seatwarden 0.1.10)\n  The PC check is not built yet.\n\nCopy all of this into the test "
       "sheet, or send it to the PLOVEN Lab team.\n"},
      {{"unpair"}, "This PC has forgotten its lab. Pair it again with: seatwarden pair <code>\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.words.front());
    Program program;
    const auto state = program.paths().state_dir;
    fs::create_directories(state);
    std::ofstream(state / "last-hub") << "10.0.0.5:7401";
    auto parts = program.parts(c.words);
    auto ran = agent_main(std::get<Args>(parse_command_line(parts.argv)), parts);
    ASSERT_TRUE(ran.has_value()) << ran.error().describe();
    EXPECT_EQ(program.out(), c.want);
    EXPECT_EQ(fs::exists(state / "last-hub"), c.words.front() != "unpair");
    EXPECT_EQ(content(state / "device-id").size(), 32u);
    EXPECT_NE(content(program.log_file()).find("seatwarden: this PC hostname="), std::string::npos);
  }
}

TEST(Prompt, NormalRunWaitsForPairingUntilStopped) {
  Program program;
  auto parts = program.parts({});
  LogCapture log;
  StopSignal stop;
  AgentThreadEnd end;
  std::thread agent([&] { end = run_on_agent_thread({}, stop, parts, WatchSignals::no); });
  ASSERT_TRUE(log.wait_for("this PC is not paired with a lab yet; run: sudo seatwarden pair <code>"));
  ASSERT_TRUE(log.wait_for("no wired network card found; Wake-on-LAN will not work for this PC"));

  // A second agent on the same state folder is refused while the first runs.
  Program second;
  auto second_parts = second.parts({"--state-dir", program.paths().state_dir.string()});
  auto refused = run_on_agent_thread(std::get<Args>(parse_command_line(second_parts.argv)), StopSignal(), second_parts,
                                     WatchSignals::no);
  ASSERT_FALSE(refused.result.has_value());
  EXPECT_EQ(refused.result.error().report(),
            "another seatwarden is already running with the state folder " + program.paths().state_dir.string());

  std::this_thread::sleep_for(100ms);  // several looks at the state folder
  stop.fire();
  agent.join();
  ASSERT_TRUE(end.result.has_value());
  EXPECT_EQ(log.count("this PC is not paired with a lab yet"), 1u);
  EXPECT_EQ(log.count("stopping"), 0u);
}

TEST(Crash, ATaskThatThrowsIsLoggedAndTheRunGoesOn) {
  LogCapture log;
  asio::io_context io;
  auto throwing = []() -> asio::awaitable<void> {
    throw Panic("boom");
    co_return;
  };
  int after = 0;
  asio::co_spawn(io, throwing(), CrashLog{});
  asio::post(io, [&after] { ++after; });
  io.run();
  EXPECT_EQ(after, 1);
  const auto lines = log.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, log::Level::error);
  EXPECT_EQ(lines[0].target, "seatwarden");
  EXPECT_TRUE(lines[0].message.starts_with("crashed: boom location=")) << lines[0].message;
  EXPECT_NE(lines[0].message.find("entry_test.cpp:"), std::string::npos);
}

TEST(Crash, OnTheAgentThreadTheRunEnds) {
  Program program({.hardware_panic = "boom"});
  auto parts = program.parts({"doctor"});
  LogCapture log;
  auto end = run_on_agent_thread(std::get<Args>(parse_command_line(parts.argv)), StopSignal(), parts, WatchSignals::no);
  EXPECT_EQ(end.kind, AgentThreadEnd::Kind::crashed);
  ASSERT_FALSE(end.result.has_value());
  EXPECT_EQ(end.result.error().report(), "the agent crashed");
  EXPECT_EQ(log.count("crashed: boom location="), 1u);
  EXPECT_EQ(program.out(), "");
}

}  // namespace
}  // namespace lab::agent::program
