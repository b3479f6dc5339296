#include "platform/screen.hpp"

#include <gtest/gtest.h>

namespace lab::platform {
namespace {

TEST(ScreenSize, EachSideFromOneTo16384) {
  struct Case {
    std::int64_t width, height;
    std::optional<std::string> want;
  };
  const Case kCases[] = {
      {0, 0, "screen of 0\u00d70"},
      {16'385, 1'080, "screen of 16385\u00d71080"},
      {1'920, 16'385, "screen of 1920\u00d716385"},
      {-1, 1'080, "screen of -1\u00d71080"},
      {1'920, 0, "screen of 1920\u00d70"},
      {16'384, 16'384, std::nullopt},
      {1, 1, std::nullopt},
      {1'920, 1'080, std::nullopt},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(::testing::Message() << c.width << " x " << c.height);
    EXPECT_EQ(check_screen_size(c.width, c.height), c.want);
  }
}

}  // namespace
}  // namespace lab::platform
