#include "platform/screen.hpp"

#include <fmt/core.h>

namespace lab::platform {

std::optional<std::string> check_screen_size(std::int64_t width, std::int64_t height) {
  const auto fits = [](std::int64_t side) { return side >= 1 && side <= kMaxScreenSide; };
  if (fits(width) && fits(height)) return std::nullopt;
  return fmt::format("screen of {}\u00d7{}", width, height);
}

}  // namespace lab::platform
