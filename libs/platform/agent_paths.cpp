#include "platform/agent_paths.hpp"

#include <cstdlib>

#include "platform/internal/windows_path.hpp"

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

std::string windows_data_dir(std::optional<std::string_view> program_data) {
  const std::string_view base = program_data && !program_data->empty() ? *program_data : "C:\\ProgramData";
  return detail::windows_join(base, "PLOVEN Lab");
}

namespace detail {

std::string windows_join(std::string_view folder, std::string_view name) {
  std::string joined(folder);
  if (!joined.empty() && !joined.ends_with('\\')) joined += '\\';
  return joined += name;
}

}  // namespace detail

}  // namespace lab::platform
