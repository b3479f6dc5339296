#include "platform/tool_runner.hpp"

#include <system_error>

#include "platform/internal/windows_path.hpp"

namespace lab::platform {

std::string system32_tool_path(std::optional<std::string_view> system_root, std::string_view tool) {
  const std::string_view base = system_root && !system_root->empty() ? *system_root : "C:\\Windows";
  return detail::windows_join(detail::windows_join(base, "System32"), tool);
}

std::optional<std::filesystem::path> system_tool_command(const std::filesystem::path& path) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error)) return std::nullopt;
  return path;
}

std::optional<std::string> run_capture_output(ToolRunner& runner, const std::filesystem::path& path,
                                              const std::vector<std::string>& arguments) {
  auto command = system_tool_command(path);
  if (!command) return std::nullopt;
  auto ran = runner.run(*command, arguments, kCaptureLimit);
  if (!ran) return std::nullopt;
  return std::move(ran->output);
}

}  // namespace lab::platform
