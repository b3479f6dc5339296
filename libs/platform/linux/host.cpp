#include "platform/host.hpp"

#include <unistd.h>

#include <array>

namespace lab::platform {

std::optional<std::string> host_name() {
  std::array<char, 256> buffer{};
  if (::gethostname(buffer.data(), buffer.size() - 1) != 0 || buffer[0] == '\0') return std::nullopt;
  return std::string(buffer.data());
}

}  // namespace lab::platform
