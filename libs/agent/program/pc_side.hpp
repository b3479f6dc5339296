#pragma once

// Everything the program asks of PC control, behind one interface: the data
// folder and its protection, the PC's identity, the PC check, the student
// app's watchdog and pipe server, and the clean-up of a lesson's leftovers.
// RecordingPcSide answers for each from a script, and with the real thing
// where PC control is built.

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "agent/core/app_event.hpp"
#include "agent/link/pc_control.hpp"
#include "agent/pc/pc_check.hpp"
#include "agent/session/app_sessions.hpp"
#include "base/async/blocking.hpp"
#include "base/error.hpp"
#include "platform/agent_paths.hpp"
#include "protocol/agent.hpp"

namespace lab::agent::program {

struct AgentSettings;

// The record the pipe server, the watchdog and the hub link share.
using AppSessions = session::AppSessions;

enum class CheckForm { check, report };

class PcSide {
 public:
  virtual ~PcSide() = default;

  // Whether the process may change what only an administrator may.
  virtual bool is_elevated() = 0;
  virtual bool is_admin() = 0;
  // Makes the data folder and the agent's other known places (`paths`'
  // settings file, state folder and logs) the administrators' only; notes
  // to log as warnings. Blocking.
  [[nodiscard]] virtual Result<std::vector<std::string>> check_data_folder(const platform::AgentPaths& paths) = 0;
  // Restricts a folder to the administrators; logs its own failure.
  virtual void lock_down_folder(const std::filesystem::path& folder) = 0;
  // The student app beside the agent's own program, when it is there;
  // blocking (a file-system query).
  virtual std::optional<std::filesystem::path> student_app_path() = 0;
  virtual std::optional<std::string> mac_address() = 0;
  virtual std::optional<protocol::Hardware> read_hardware_info() = 0;
  // The PC check's report text. It looks for hubs on the LAN with `look`
  // and runs its blocking steps on `pool`; never fails.
  virtual boost::asio::awaitable<std::string> doctor(const AgentSettings& settings, CheckForm form, pc::HubLookUp look,
                                                     BlockingPool& pool) = 0;
  // Removes the internet rule and the blocked websites an earlier lesson
  // left; blocking; logs its own failures.
  virtual void clean_up_lesson_leftovers() = 0;

  virtual std::shared_ptr<AppSessions> new_app_sessions() = 0;
  // The watchdog task: keeps the student app running in the console
  // session; runs until the runtime ends, or ends at once without a student
  // app. Its session queries and starts run on `pool`, which must outlive it.
  virtual boost::asio::awaitable<void> watch_student_app(std::shared_ptr<AppSessions> sessions, BlockingPool& pool) = 0;
  // Serves the student-app socket until the agent stops; an error when it
  // cannot go on. Its blocking steps run on `pool`.
  virtual boost::asio::awaitable<Result<>> serve_session_pipe(std::string name, std::shared_ptr<AppSessions> sessions,
                                                              core::AppEventQueue events,
                                                              std::optional<std::filesystem::path> check,
                                                              BlockingPool& pool) = 0;
  // The PC-control context the hub link calls into, made once per normal
  // run from the power setting and the app sessions; its power tools and
  // file work run on `pool`, which must outlive it.
  virtual std::shared_ptr<link::PcControl> new_pc_control(bool enable_power, std::shared_ptr<AppSessions> sessions,
                                                          BlockingPool& pool) = 0;
};

// Records every call by name and answers from a script; the app sessions,
// the pipe server, the PC control, the data folder's protection and
// lock_down_folder are the real ones unless the script answers. Its other
// default answers do nothing privileged and claim nothing; seatwarden uses
// them, with the real is_elevated and is_admin, until the rest of PC
// control is built. Thread-safe.
class RecordingPcSide final : public PcSide {
 public:
  struct Script {
    // The program gives the real answer (platform::is_elevated): an
    // elevated seatwarden never starts without the data folder's check.
    bool elevated = false;
    // The program gives the real answer (platform::is_admin).
    bool admin = false;
    // LAB_AGENT_ROOT, where the hosts file, the firewall and the system
    // tools are; the program gives it. None: the lesson clean-up is only
    // recorded, and PC control changes no website or internet rule.
    std::optional<std::filesystem::path> web_root;
    // none: the real check of the paths given, on this system's files.
    std::optional<Result<std::vector<std::string>>> data_folder;
    // none: the real one, "pupilbay" beside this program when it is there.
    std::optional<std::filesystem::path> app_path;
    // True: mac_address, read_hardware_info and doctor read this machine
    // (its /sys and /proc), and `mac`, `hardware` and `report` are not used.
    bool machine = false;
    std::optional<std::string> mac;
    std::optional<protocol::Hardware> hardware;
    // none: the stand-in's report.
    std::optional<std::string> report;
    // none: the real server on the socket; given: this answer at once.
    std::optional<Result<>> pipe;
    // Given: read_hardware_info throws a Panic with this text (a crash).
    std::optional<std::string> hardware_panic;
    // none: the real PC control (a PcContext) on this machine's sessions,
    // sampler and power tools under LAB_AGENT_ROOT, with the file shares.
    std::shared_ptr<link::PcControl> control;
  };

  RecordingPcSide() = default;
  explicit RecordingPcSide(Script script) : script_(std::move(script)) {}

  // The calls so far, by name, in order.
  std::vector<std::string> calls() const;

  bool is_elevated() override;
  bool is_admin() override;
  Result<std::vector<std::string>> check_data_folder(const platform::AgentPaths& paths) override;
  void lock_down_folder(const std::filesystem::path& folder) override;
  std::optional<std::filesystem::path> student_app_path() override;
  std::optional<std::string> mac_address() override;
  std::optional<protocol::Hardware> read_hardware_info() override;
  boost::asio::awaitable<std::string> doctor(const AgentSettings& settings, CheckForm form, pc::HubLookUp look,
                                             BlockingPool& pool) override;
  void clean_up_lesson_leftovers() override;
  std::shared_ptr<AppSessions> new_app_sessions() override;
  boost::asio::awaitable<void> watch_student_app(std::shared_ptr<AppSessions> sessions, BlockingPool& pool) override;
  boost::asio::awaitable<Result<>> serve_session_pipe(std::string name, std::shared_ptr<AppSessions> sessions,
                                                      core::AppEventQueue events,
                                                      std::optional<std::filesystem::path> check,
                                                      BlockingPool& pool) override;
  std::shared_ptr<link::PcControl> new_pc_control(bool enable_power, std::shared_ptr<AppSessions> sessions,
                                                  BlockingPool& pool) override;

 private:
  void record(std::string call);

  Script script_;
  mutable std::mutex mutex_;
  std::vector<std::string> calls_;  // under mutex_
};

}  // namespace lab::agent::program
