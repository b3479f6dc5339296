#pragma once

// Where the agent keeps its files, and where the student app finds it. On
// Linux every path lies under LAB_AGENT_ROOT ("/" when unset), the stand-in
// for the variable that moves the Windows data folder, so a test that sets
// it to a temporary folder never touches /etc, /var or /run.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace lab::platform {

struct AgentPaths {
  std::filesystem::path root;         // LAB_AGENT_ROOT
  std::filesystem::path data_dir;     // the agent's data folder
  std::filesystem::path config_file;  // "agent.toml" unless the settings name another
  std::filesystem::path state_dir;    // "state" in the data folder unless the settings name another
  std::filesystem::path log_dir;      // holds "agent.log" and "agent.old.log"
  std::string session_socket;         // where the student app connects unless the settings say otherwise
};

// `system_path` (absolute, as on a machine whose root is "/") moved under
// `root`: ("/tmp/r", "/etc/hosts") gives "/tmp/r/etc/hosts".
std::filesystem::path under_root(const std::filesystem::path& root, const std::filesystem::path& system_path);

// LAB_AGENT_ROOT, "/" when it is unset or empty. Never fails.
std::filesystem::path agent_root();

// The places for `root`: on Linux /var/lib/ploven-lab (with "state" in it),
// /etc/ploven-lab/agent.toml, /var/log/ploven-lab and
// /run/ploven-lab/session.sock, each under `root`.
AgentPaths agent_paths(const std::filesystem::path& root);

// agent_paths(agent_root()).
AgentPaths agent_paths();

// The agent's data folder (agent_paths().data_dir). Never fails.
std::filesystem::path data_dir();

// The Windows rule for the data folder: `program_data` (the ProgramData
// variable; unset or empty counts as "C:\ProgramData") joined with
// "PLOVEN Lab", as a Windows path text.
std::string windows_data_dir(std::optional<std::string_view> program_data);

}  // namespace lab::platform
