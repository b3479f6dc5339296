#include "agent/program/pc_side.hpp"

#include "agent/pc/data_folder.hpp"
#include "agent/pc/file_task.hpp"
#include "agent/pc/pc_check.hpp"
#include "agent/pc/pc_context.hpp"
#include "agent/pc/pc_facts.hpp"
#include "agent/pc/watchdog.hpp"
#include "agent/program/logging.hpp"
#include "agent/program/settings.hpp"
#include "agent/program/version.hpp"
#include "agent/session/pipe_server.hpp"
#include "base/log.hpp"
#include "platform/agent_paths.hpp"
#include "platform/app_launcher.hpp"
#include "platform/file_security.hpp"
#include "platform/firewall.hpp"
#include "platform/network.hpp"
#include "platform/power_control.hpp"
#include "platform/processes.hpp"
#include "platform/session_provider.hpp"
#include "platform/sys_info.hpp"

namespace lab::agent::program {

std::vector<std::string> RecordingPcSide::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

void RecordingPcSide::record(std::string call) {
  std::lock_guard lock(mutex_);
  calls_.push_back(std::move(call));
}

bool RecordingPcSide::is_elevated() {
  record("is_elevated");
  return script_.elevated;
}

bool RecordingPcSide::is_admin() {
  record("is_admin");
  return script_.admin;
}

Result<std::vector<std::string>> RecordingPcSide::check_data_folder(const platform::AgentPaths& paths) {
  record("check_data_folder " + paths.data_dir.string());
  if (script_.data_folder) return *script_.data_folder;
  auto security = platform::make_file_security();
  return pc::check_data_folder(*security, pc::known_places(paths), SystemClock::instance());
}

void RecordingPcSide::lock_down_folder(const std::filesystem::path& folder) {
  record("lock_down_folder " + folder.string());
  platform::lock_down_folder(folder);
}

std::optional<std::filesystem::path> RecordingPcSide::student_app_path() {
  record("student_app_path");
  if (script_.app_path) return script_.app_path;
  return pc::student_app_path();
}

std::optional<std::string> RecordingPcSide::mac_address() {
  record("mac_address");
  if (script_.machine) return platform::mac_address();
  return script_.mac;
}

std::optional<protocol::Hardware> RecordingPcSide::read_hardware_info() {
  record("read_hardware_info");
  if (script_.hardware_panic) throw Panic(*script_.hardware_panic);
  if (script_.machine) return pc::read_hardware_info();
  return script_.hardware;
}

boost::asio::awaitable<std::string> RecordingPcSide::doctor(const AgentSettings& settings, CheckForm form,
                                                            pc::HubLookUp look, BlockingPool& pool) {
  record(form == CheckForm::report ? "doctor report" : "doctor");
  if (!script_.machine) {
    if (script_.report) co_return *script_.report;
    co_return "PLOVEN Lab: PC check (seatwarden " + std::string(agent_version()) +
        ")\n  The PC check is not built yet.\n";
  }
  // The report form is the same text; the runner adds its closing line.
  pc::PcCheckInputs inputs{.agent_version = std::string(agent_version()),
                           .state_dir = settings.state_dir,
                           .hub = settings.hub,
                           .session_socket = settings.session_socket,
                           .enable_power = settings.enable_power,
                           .settings_file = settings.config_file,
                           .student_app = student_app_path(),
                           .agent_program = platform::own_program()};
  auto system = platform::make_sys_info();
  auto sessions = platform::make_session_provider();
  auto gathering = pc::gather_pc_check(
      std::move(inputs),
      pc::PcCheckSources{.system = *system, .sessions = *sessions, .look = std::move(look), .pool = pool});
  const auto facts = co_await std::move(gathering);
  co_return pc::pc_check_text(facts);
}

namespace {

// The web tools under `root` with the runner and firewall they refer to.
struct OwnedWebTools {
  std::shared_ptr<platform::ToolRunner> runner;
  std::unique_ptr<platform::Firewall> firewall;
  pc::WebTools tools;
};

std::shared_ptr<const pc::WebTools> web_tools(std::shared_ptr<platform::ToolRunner> runner,
                                              const std::filesystem::path& root, bool admin) {
  auto firewall = platform::make_firewall(*runner, root);
  auto tools = pc::web_tools_under(*runner, *firewall, root, admin);
  auto owned = std::make_shared<OwnedWebTools>(
      OwnedWebTools{.runner = std::move(runner), .firewall = std::move(firewall), .tools = std::move(tools)});
  return std::shared_ptr<const pc::WebTools>(owned, &owned->tools);
}

}  // namespace

void RecordingPcSide::clean_up_lesson_leftovers() {
  record("clean_up_lesson_leftovers");
  if (!script_.web_root) return;
  auto tools = web_tools(platform::make_tool_runner(), *script_.web_root, script_.admin);
  pc::clean_up_lesson_leftovers(*tools);
}

std::shared_ptr<AppSessions> RecordingPcSide::new_app_sessions() {
  record("new_app_sessions");
  return session::new_app_sessions(SystemClock::instance());
}

boost::asio::awaitable<void> RecordingPcSide::watch_student_app(std::shared_ptr<AppSessions> sessions,
                                                                BlockingPool& pool) {
  record("watch_student_app");
  auto finding = blocking(pool, [this] { return student_app_path(); });
  auto program = co_await std::move(finding);
  auto watching = pc::watch_student_app(pc::WatchdogParts{.program = std::move(program),
                                                          .sessions = std::move(sessions),
                                                          .desktop = platform::make_session_provider(),
                                                          .launcher = platform::make_app_launcher(),
                                                          .clock = SystemClock::instance(),
                                                          .pool = pool,
                                                          .sleep = link::timer_sleeper()});
  co_await std::move(watching);
}

boost::asio::awaitable<Result<>> RecordingPcSide::serve_session_pipe(std::string name,
                                                                     std::shared_ptr<AppSessions> sessions,
                                                                     core::AppEventQueue events,
                                                                     std::optional<std::filesystem::path> check,
                                                                     BlockingPool& pool) {
  record("serve_session_pipe " + name + (check ? " " + check->string() : ""));
  if (script_.pipe) co_return *script_.pipe;
  // Each app's file task passes it the shares it is handed.
  auto file_task = pc::file_task_entry(sessions, pool);
  auto serving =
      session::serve_session_pipe(std::move(name), session::SessionPipeParts{.sessions = std::move(sessions),
                                                                             .events = std::move(events),
                                                                             .checks = std::move(check),
                                                                             .clock = SystemClock::instance(),
                                                                             .pool = pool,
                                                                             .file_task = std::move(file_task)});
  co_return co_await std::move(serving);
}

std::shared_ptr<link::PcControl> RecordingPcSide::new_pc_control(bool enable_power,
                                                                 std::shared_ptr<AppSessions> sessions,
                                                                 BlockingPool& pool) {
  record(enable_power ? "new_pc_control power" : "new_pc_control");
  if (script_.control) return script_.control;
  const auto root = platform::agent_root();
  std::shared_ptr<platform::ToolRunner> runner = platform::make_tool_runner();
  return std::make_shared<pc::PcContext>(pc::PcParts{
      .sessions = std::move(sessions),
      .enable_power = enable_power,
      .is_admin = script_.admin,
      .clock = SystemClock::instance(),
      .pool = pool,
      .desktop = platform::make_session_provider(),
      .power = platform::make_power_control(runner, root),
      .sampler = platform::make_sys_info(),
      .web = script_.web_root ? web_tools(runner, *script_.web_root, script_.admin) : nullptr,
      .file_shares = pc::ShareLimits{},
  });
}

}  // namespace lab::agent::program
