#include "platform/os_name.hpp"

#include <fstream>
#include <sstream>

namespace lab::platform {

std::string os_name() {
  std::ifstream file("/etc/os-release", std::ios::binary);
  if (!file) return "Linux";
  std::stringstream text;
  text << file.rdbuf();
  auto name = os_release_pretty_name(text.str());
  if (!name || name->empty()) return "Linux";
  return *name;
}

}  // namespace lab::platform
