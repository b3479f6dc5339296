#pragma once

// The agent's settings: the command line over its environment variables
// over "agent.toml" over the defaults, merged once per run before the job.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "agent/program/args.hpp"
#include "base/error.hpp"
#include "platform/agent_paths.hpp"

namespace lab::agent::program {

class PcSide;

// The longest heartbeat the normal run accepts.
inline constexpr std::uint64_t kMaxHeartbeatSecs = 3600;

struct AgentSettings {
  std::filesystem::path config_file;
  std::filesystem::path state_dir;
  std::string device_id;
  // Normalised; none when no source gives a non-empty address (the link
  // then looks on the LAN).
  std::optional<std::string> hub;
  bool enable_power = false;
  std::string session_socket;
  // The normal run's alone.
  std::chrono::seconds heartbeat{5};
  bool restart_student_app = true;
  std::optional<std::filesystem::path> student_app_check;
  // Read from the file without effect.
  std::optional<bool> updates;
  std::vector<std::string> update_keys;
};

// True for the jobs that keep the PC in the lab: no subcommand, or service.
bool is_normal_run(const Args& args);

// The merge, in its order: the config file (logged "using <path>" when
// read), the state folder (made and locked down when elevated), the device
// id (checked), the hub address (normalised; an empty one counts as not
// given and the next source applies), power actions and the socket, then
// for the normal run the heartbeat (0 counts as 1; over 3600 s refused),
// the watchdog flag and the student-app check path. Fails with "reading
// <path>", "creating <folder>", "device id <id> is not valid", "a heartbeat
// of <n> seconds is too long (at most 3600)" or the device id's errors.
// Blocks on the disk.
[[nodiscard]] Result<AgentSettings> build_settings(const Args& args, const platform::AgentPaths& paths, PcSide& pc);

}  // namespace lab::agent::program
