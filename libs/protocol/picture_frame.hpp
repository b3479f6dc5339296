#pragma once

// The two binary forms of a PC's screen picture. A ThumbnailFrame is what an
// agent sends on "/agent" (and a student app sends its agent); the hub checks
// it and rewrites it into a PictureFrame that names the PC, which the console
// relays forward to the consoles watching that PC. All numbers big-endian.
//
//   ThumbnailFrame: 'T' (0x54), version 1, taken_at u64, width u16,
//                   height u16, format u8, picture bytes       15 + n bytes
//   PictureFrame:   'T', version 1, k u8, device id (k bytes), then the
//                   thumbnail's taken_at, width, height, format and picture
//                                                              16 + k + n bytes
//
// Pure functions; any thread.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "protocol/validation.hpp"

namespace lab::protocol {

inline constexpr std::uint8_t kThumbnailKind = 0x54;  // 'T'
inline constexpr std::uint8_t kThumbnailVersion = 1;
inline constexpr std::size_t kThumbnailHeader = 15;
inline constexpr std::uint16_t kMaxThumbnailSide = 1920;

// The picture formats of a thumbnail.
inline constexpr std::uint8_t kFormatJpeg = 1;
inline constexpr std::uint8_t kFormatWebp = 2;
inline constexpr std::uint8_t kFormatPng = 3;

// One thumbnail. `picture` views the bytes of the message it was read from
// (or the bytes to be written), which must outlive it.
struct ThumbnailFrame {
  std::uint64_t taken_at = 0;  // ms since 1970, the PC's clock
  std::uint16_t width = 0;
  std::uint16_t height = 0;
  std::uint8_t format = kFormatJpeg;
  std::string_view picture;
};

// Reads a thumbnail from one binary message. The checks run in this order
// and the first that fails decides: fewer than 2 bytes (TooShort), kind
// (NotThumbnail), version (Version), fewer than 15 bytes (TooShort), format
// (Format), width and height 1..1920 (Size), no picture bytes (Empty), more
// than 262,144 (TooLarge), the format's signature at the picture's start
// (MagicMismatch: JPEG FF D8 FF, PNG's eight bytes, WebP "RIFF" and "WEBP" at
// offset 8).
[[nodiscard]] std::expected<ThumbnailFrame, PictureFrameError> read_thumbnail_frame(std::string_view message);

// The rules every thumbnail's picture passes, in this order, the first
// failure deciding: width and height 1..1920 (Size), at least one picture
// byte (Empty), at most 262,144 (TooLarge), the format's signature at the
// picture's start (MagicMismatch). read_thumbnail_frame applies them; the
// agent applies them again before a stored thumbnail goes on to the hub.
[[nodiscard]] std::expected<void, PictureFrameError> check_picture(const ThumbnailFrame& thumbnail);

// A thumbnail that owns its picture bytes, for keeping beyond the message
// it came in.
struct Thumbnail {
  std::uint64_t taken_at = 0;
  std::uint16_t width = 0;
  std::uint16_t height = 0;
  std::uint8_t format = kFormatJpeg;
  std::string picture;

  static Thumbnail copy_of(const ThumbnailFrame& frame) {
    return {frame.taken_at, frame.width, frame.height, frame.format, std::string(frame.picture)};
  }
  // Views this thumbnail; valid while it lives unchanged.
  ThumbnailFrame view() const { return {taken_at, width, height, format, picture}; }
  bool operator==(const Thumbnail&) const = default;
};

// The binary message of a thumbnail, exactly 15 + n bytes. The frame is
// written as it is; check it first.
std::string write_thumbnail_frame(const ThumbnailFrame& frame);

// The picture frame for consoles: the device id (valid_device_id, else
// BadDeviceId) and the thumbnail's fields and bytes, copied once.
[[nodiscard]] std::expected<std::string, PictureFrameError> build_picture_frame(std::string_view device_id,
                                                                                const ThumbnailFrame& thumbnail);

}  // namespace lab::protocol
