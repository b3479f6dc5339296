#include "labsim/picture.hpp"

#include <algorithm>
#include <array>
#include <chrono>

namespace lab::labsim {

namespace {

// A baseline JPEG, one grey component of 8 x 8 pixels: quantisation by 1,
// one-code Huffman tables (DC difference 0, AC end of block) and the two
// bits of its one block.
constexpr std::array<unsigned char, 141> kGrey8x8 = {
    0xFF, 0xD8,                    // start of image
    0xFF, 0xDB, 0x00, 0x43, 0x00,  // quantisation table 0
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0xFF, 0xC0, 0x00, 0x0B, 0x08, 0x00, 0x08,
    0x00, 0x08, 0x01, 0x01, 0x11, 0x00,                                                  // frame: 8 x 8, 1 component
    0xFF, 0xC4, 0x00, 0x14, 0x00,                                                        // DC table 0
    1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x00, 0xFF, 0xC4, 0x00, 0x14, 0x10,  // AC table
                                                                                         // 0
    1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x00, 0xFF, 0xDA, 0x00, 0x08, 0x01, 0x01, 0x00, 0x00, 0x3F,
    0x00,         // scan
    0x3F,         // "0" "0", padded with ones
    0xFF, 0xD9};  // end of image

// The comment segment right after the start of image: marker, length, then
// the 8-byte stamp and the padding.
constexpr std::size_t kStampAt = 6;
constexpr std::size_t kSegmentMin = 2 + 8;
constexpr std::size_t kSegmentMax = 65'535;

}  // namespace

std::string padded_jpeg(std::size_t size) {
  const std::size_t bare = kGrey8x8.size() + 2 + kSegmentMin;
  const std::size_t segment = std::min(kSegmentMax, kSegmentMin + (size > bare ? size - bare : 0));
  std::string picture;
  picture.reserve(kGrey8x8.size() + 2 + segment);
  picture.append("\xFF\xD8\xFF\xFE", 4);
  picture.push_back(static_cast<char>(segment >> 8));
  picture.push_back(static_cast<char>(segment & 0xFF));
  picture.append(segment - 2, '\0');
  picture.append(reinterpret_cast<const char*>(kGrey8x8.data()) + 2, kGrey8x8.size() - 2);
  return picture;
}

std::string stampable_jpeg(std::string_view jpeg) {
  std::string picture("\xFF\xD8\xFF\xFE\x00\x0A", 6);
  picture.append(8, '\0');
  picture.append(jpeg.substr(std::min<std::size_t>(2, jpeg.size())));
  return picture;
}

void stamp_picture(std::string& picture, std::uint64_t sent_ns) {
  for (int k = 0; k < 8; ++k) picture[kStampAt + k] = static_cast<char>(sent_ns >> (56 - 8 * k));
}

std::optional<std::uint64_t> picture_frame_stamp(std::string_view frame) {
  // 'T', version, k, the device id (k bytes), taken_at (8), width (2),
  // height (2), format (1), then the picture.
  if (frame.size() < 3) return std::nullopt;
  const std::size_t picture = 3 + static_cast<unsigned char>(frame[2]) + 13;
  if (frame.size() < picture + kStampAt + 8) return std::nullopt;
  if (frame.substr(picture, 4) != std::string_view("\xFF\xD8\xFF\xFE", 4)) return std::nullopt;
  std::uint64_t stamp = 0;
  for (int k = 0; k < 8; ++k) stamp = stamp << 8 | static_cast<unsigned char>(frame[picture + kStampAt + k]);
  return stamp;
}

std::uint64_t steady_ns() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

}  // namespace lab::labsim
