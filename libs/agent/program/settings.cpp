#include "agent/program/settings.hpp"

#include <system_error>

#include "agent/program/config_file.hpp"
#include "agent/program/device_id.hpp"
#include "agent/program/pc_side.hpp"
#include "base/log.hpp"

namespace lab::agent::program {
namespace {

const log::Logger kLog{"seatwarden"};

// An address that normalises to nothing counts as not given at its level.
std::optional<std::string> normalised(const std::optional<std::string>& given) {
  if (!given) return std::nullopt;
  auto address = normalise_hub_address(*given);
  if (address.empty()) return std::nullopt;
  return address;
}

}  // namespace

bool is_normal_run(const Args& args) {
  return !args.command || args.command->kind == Subcommand::service;
}

Result<AgentSettings> build_settings(const Args& args, const platform::AgentPaths& paths, PcSide& pc) {
  AgentSettings settings;
  settings.config_file = args.config.value_or(paths.config_file);
  LAB_TRY(auto config, load_config_file(settings.config_file));
  if (config) kLog.info("using {}", settings.config_file.string());
  const AgentConfig file = config.value_or(AgentConfig{});

  if (args.state_dir) {
    settings.state_dir = *args.state_dir;
  } else if (file.state_dir) {
    settings.state_dir = *file.state_dir;
  } else {
    settings.state_dir = paths.state_dir;
  }

  if (pc.is_elevated()) {
    std::error_code error;
    std::filesystem::create_directories(settings.state_dir, error);
    if (error) return std::unexpected(Error(Errc::io, error.message()).with("creating " + settings.state_dir.string()));
    pc.lock_down_folder(settings.state_dir);
  }

  if (args.device_id) {
    settings.device_id = *args.device_id;
  } else {
    LAB_TRY(settings.device_id, load_device_id(settings.state_dir));
  }
  if (!valid_device_id(settings.device_id)) {
    return fail(Errc::invalid_input, "device id " + settings.device_id + " is not valid");
  }

  settings.hub = normalised(args.hub);
  if (!settings.hub) settings.hub = normalised(file.hub);

  settings.enable_power = args.enable_power || file.enable_power.value_or(false);
  settings.session_socket = args.session_socket.value_or(file.session_socket.value_or(paths.session_socket));
  settings.updates = file.updates;
  settings.update_keys = file.update_keys;

  if (is_normal_run(args)) {
    const auto secs = args.heartbeat_secs ? args.heartbeat_secs : file.heartbeat_secs;
    if (secs) {
      // Far larger values would overflow a timer; an hour is already more
      // than the hub waits before it counts the PC silent.
      if (*secs > kMaxHeartbeatSecs) {
        return fail(Errc::invalid_input, "a heartbeat of " + std::to_string(*secs) + " seconds is too long (at most " +
                                             std::to_string(kMaxHeartbeatSecs) + ")");
      }
      settings.heartbeat = std::chrono::seconds(*secs == 0 ? 1 : *secs);
    }
    settings.restart_student_app = file.restart_student_app.value_or(true);
    if (file.verify_student_app.value_or(true) && pc.is_admin()) settings.student_app_check = pc.student_app_path();
  }
  return settings;
}

}  // namespace lab::agent::program
