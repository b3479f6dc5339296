/*
 * Builds slide frames in memory and compares the result of slide_frame_error with the exact text,
 * or with none for a good frame. A helper makes a well-formed frame, and the cases then spoil
 * single bytes or pass sizes on either side of a limit.
 */
#include "protocol/slide_frame.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

namespace lab::protocol {
namespace {

// A slide of `width` × `height` with `picture` bytes after the header, the
// first two of them FF D8.
std::string slide(std::uint16_t width, std::uint16_t height, std::size_t picture) {
  // The zero fill covers the picture bytes after the marker and the sequence bytes not set below.
  std::string frame(kSlideHeaderBytes + picture, '\0');
  frame[0] = 'S';
  frame[1] = 1;
  frame[5] = 7;  // sequence 7
  // High byte first: 2561 is stored as 0x0A, 0x01.
  frame[6] = static_cast<char>(width >> 8);
  frame[7] = static_cast<char>(width & 0xFF);
  frame[8] = static_cast<char>(height >> 8);
  frame[9] = static_cast<char>(height & 0xFF);
  // With fewer than two picture bytes these writes would fall outside the string.
  if (picture >= 2) {
    frame[10] = static_cast<char>(0xFF);
    frame[11] = static_cast<char>(0xD8);
  }
  return frame;
}

TEST(SlideFrame, EachCheckInItsOrderWithItsText) {
  struct Case {
    const char* name;
    std::string frame;
    std::optional<std::string> error;
  };
  // One byte below the smallest accepted frame of 14.
  std::string thirteen = slide(640, 480, 4).substr(0, 13);
  std::string not_slide = slide(640, 480, 4);
  not_slide[0] = 'X';
  std::string version_two = slide(640, 480, 4);
  version_two[1] = 2;
  std::string not_jpeg = slide(640, 480, 4);
  // Only the second marker byte is spoiled, so a check of FF alone would not pass this case.
  not_jpeg[11] = 0;
  // A frame that fails two checks reports the first: a wrong kind with a
  // zero size.
  std::string wrong_kind_and_size = slide(0, 0, 4);
  wrong_kind_and_size[0] = 'X';
  const Case kCases[] = {
      {"13 bytes", thirteen, "slide frame too short"},
      {"14 bytes", slide(1, 1, 4), std::nullopt},
      {"'X'", not_slide, "not a slide frame"},
      {"'X' and 0 x 0", wrong_kind_and_size, "not a slide frame"},
      {"version 2", version_two, "slide frame version 2 not understood"},
      {"2560 x 2560", slide(2560, 2560, 4), std::nullopt},
      {"2561 x 2560", slide(2561, 2560, 4), "slide of 2561\u00d72560 is not allowed"},
      {"2560 x 2561", slide(2560, 2561, 4), "slide of 2560\u00d72561 is not allowed"},
      {"0 x 480", slide(0, 480, 4), "slide of 0\u00d7480 is not allowed"},
      {"1,572,864 picture bytes", slide(640, 480, kMaxSlidePictureBytes), std::nullopt},
      {"1,572,865 picture bytes", slide(640, 480, kMaxSlidePictureBytes + 1), "slide of 1572865 bytes is too large"},
      {"no FF D8", not_jpeg, "slide is not a JPEG"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(slide_frame_error(c.frame), c.error);
  }
}

}  // namespace
}  // namespace lab::protocol
