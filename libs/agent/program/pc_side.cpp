#include "agent/program/pc_side.hpp"

#include "agent/pc/data_folder.hpp"
#include "agent/pc/file_task.hpp"
#include "agent/pc/pc_context.hpp"
#include "agent/program/logging.hpp"
#include "agent/program/version.hpp"
#include "agent/session/pipe_server.hpp"
#include "base/log.hpp"
#include "platform/agent_paths.hpp"
#include "platform/file_security.hpp"
#include "platform/firewall.hpp"
#include "platform/power_control.hpp"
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
  return script_.app_path;
}

std::optional<std::string> RecordingPcSide::mac_address() {
  record("mac_address");
  return script_.mac;
}

std::optional<protocol::Hardware> RecordingPcSide::read_hardware_info() {
  record("read_hardware_info");
  if (script_.hardware_panic) throw Panic(*script_.hardware_panic);
  return script_.hardware;
}

std::string RecordingPcSide::doctor(const AgentSettings&, CheckForm form) {
  record(form == CheckForm::report ? "doctor report" : "doctor");
  if (script_.report) return *script_.report;
  return "PLOVEN Lab: PC check (seatwarden " + std::string(agent_version()) + ")\n  The PC check is not built yet.\n";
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

boost::asio::awaitable<void> RecordingPcSide::watch_student_app(std::shared_ptr<AppSessions>) {
  record("watch_student_app");
  co_return;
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
