#include "platform/agent_paths.hpp"

#include <cstdlib>

namespace lab::platform {

std::filesystem::path under_root(const std::filesystem::path& root, const std::filesystem::path& system_path) {
  return root / system_path.relative_path();
}

std::filesystem::path agent_root() {
  const char* root = std::getenv("LAB_AGENT_ROOT");
  if (root == nullptr || *root == '\0') return "/";
  return root;
}

AgentPaths agent_paths() {
  return agent_paths(agent_root());
}

std::filesystem::path data_dir() {
  return agent_paths().data_dir;
}

}  // namespace lab::platform
