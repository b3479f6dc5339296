// The one reader of slide frames, used by the hub for a console's slides
// and by the agent for the slides the hub sends on: a frame it lets pass
// holds what a student app relies on.

#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_support.hpp"
#include "protocol/slide_frame.hpp"

namespace protocol = lab::protocol;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto frame = lab::fuzz::as_text(data, size);
  if (protocol::slide_frame_error(frame)) return 0;
  LAB_FUZZ_CHECK(frame.size() >= protocol::kSlideHeaderBytes + 4);
  LAB_FUZZ_CHECK(frame.size() - protocol::kSlideHeaderBytes <= protocol::kMaxSlidePictureBytes);
  LAB_FUZZ_CHECK(static_cast<std::uint8_t>(frame[0]) == protocol::kSlideKind);
  LAB_FUZZ_CHECK(static_cast<std::uint8_t>(frame[1]) == protocol::kSlideVersion);
  const unsigned width = static_cast<std::uint8_t>(frame[6]) << 8 | static_cast<std::uint8_t>(frame[7]);
  const unsigned height = static_cast<std::uint8_t>(frame[8]) << 8 | static_cast<std::uint8_t>(frame[9]);
  LAB_FUZZ_CHECK(width >= 1 && width <= protocol::kMaxSlideSide && height >= 1 && height <= protocol::kMaxSlideSide);
  LAB_FUZZ_CHECK(static_cast<std::uint8_t>(frame[10]) == 0xFF && static_cast<std::uint8_t>(frame[11]) == 0xD8);
  return 0;
}
