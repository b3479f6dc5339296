#pragma once

// A slide: one picture of the teacher's screen, as the console sends it to
// the hub, the hub sends it on to the PCs and the agent hands it to the
// student app. All integers big-endian: byte 0 'S', byte 1 the version 1,
// bytes 2-5 the sequence, bytes 6-7 the width and 8-9 the height (1 to
// 2,560 each), then at most 1,572,864 JPEG bytes starting FF D8.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace lab::protocol {

inline constexpr std::uint8_t kSlideKind = 0x53;  // 'S'
inline constexpr std::uint8_t kSlideVersion = 1;
inline constexpr std::size_t kSlideHeaderBytes = 10;
inline constexpr std::size_t kMaxSlidePictureBytes = 1'572'864;
inline constexpr std::uint16_t kMaxSlideSide = 2560;

// The first check a slide frame fails, as its log text ("slide frame too
// short", "not a slide frame", "slide frame version 2 not understood",
// "slide of 0×480 is not allowed", "slide of 1572865 bytes is too large",
// "slide is not a JPEG"); none for a frame that passes them all. Pure; any
// thread.
std::optional<std::string> slide_frame_error(std::string_view frame);

}  // namespace lab::protocol
