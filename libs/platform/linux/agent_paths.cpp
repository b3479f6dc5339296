#include "platform/agent_paths.hpp"

namespace lab::platform {

AgentPaths agent_paths(const std::filesystem::path& root) {
  AgentPaths paths;
  paths.root = root;
  paths.data_dir = under_root(root, "/var/lib/ploven-lab");
  paths.config_file = under_root(root, "/etc/ploven-lab/agent.toml");
  paths.state_dir = paths.data_dir / "state";
  paths.log_dir = under_root(root, "/var/log/ploven-lab");
  paths.session_socket = under_root(root, "/run/ploven-lab/session.sock").string();
  return paths;
}

}  // namespace lab::platform
