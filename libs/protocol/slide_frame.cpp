/*
 * Runs the checks on a slide frame in a fixed order and returns the text of the first that fails.
 * The sequence bytes are not looked at.
 */
#include "protocol/slide_frame.hpp"

#include <fmt/format.h>

#include "protocol/validation.hpp"

namespace lab::protocol {
namespace {

// Without the unsigned casts a byte such as 0x80 could sign-extend and spoil the result; 0x02 0x80
// gives 640.
std::uint16_t u16_at(std::string_view bytes, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[at]) << 8 |
                                    static_cast<unsigned char>(bytes[at + 1]));
}

}  // namespace

std::optional<std::string> slide_frame_error(std::string_view frame) {
  // At least 14 bytes must be there, which keeps the reads up to frame[11] in bounds and the
  // subtraction for `picture` from wrapping.
  if (frame.size() < kSlideHeaderBytes + 4) return std::string("slide frame too short");
  if (static_cast<std::uint8_t>(frame[0]) != kSlideKind) return std::string("not a slide frame");
  if (static_cast<std::uint8_t>(frame[1]) != kSlideVersion) {
    return fmt::format("slide frame version {} not understood", static_cast<std::uint8_t>(frame[1]));
  }
  const std::uint16_t width = u16_at(frame, 6);
  const std::uint16_t height = u16_at(frame, 8);
  if (width < 1 || width > kMaxSlideSide || height < 1 || height > kMaxSlideSide) {
    return fmt::format("slide of {}\u00d7{} is not allowed", width, height);
  }
  const std::size_t picture = frame.size() - kSlideHeaderBytes;
  if (picture > kMaxSlidePictureBytes) return fmt::format("slide of {} bytes is too large", picture);
  if (static_cast<std::uint8_t>(frame[10]) != 0xFF || static_cast<std::uint8_t>(frame[11]) != 0xD8) {
    return slide_error();
  }
  return std::nullopt;
}

}  // namespace lab::protocol
