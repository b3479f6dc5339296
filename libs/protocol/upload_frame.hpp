#pragma once

// The binary frame in which a console uploads one piece of one file of a
// file share: 'U', version 1, the share id as 16 bytes, the file's index in
// the share's `files` as a big-endian u16, then up to 262,144 data bytes.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace lab::protocol {

inline constexpr std::uint8_t kUploadFrameKind = 0x55;  // 'U'
inline constexpr std::uint8_t kUploadFrameVersion = 1;
inline constexpr std::size_t kUploadHeaderBytes = 20;
inline constexpr std::size_t kMaxUploadPieceBytes = 262'144;

// One read upload frame. `data` points into the frame it was read from and
// lives as long as those bytes.
struct UploadFrame {
  std::array<std::uint8_t, 16> share_id{};
  std::uint16_t file_index = 0;
  std::span<const std::uint8_t> data;

  // The share id as the share's 32 lower-case hexadecimal digits.
  std::string share_id_text() const;
};

// Reads a binary frame from a console. Errors (invalid_input), checked in
// this order: "not an upload frame" (under 20 bytes or not 'U'), "upload
// frame version {} not understood", "upload piece too large" (over 262,144
// data bytes). A frame of exactly 20 bytes is a valid empty piece.
[[nodiscard]] Result<UploadFrame> parse_upload_frame(std::span<const std::uint8_t> frame);

// Builds one frame. Errors (invalid_input): "share id is not 32 hexadecimal
// digits", "upload piece too large".
[[nodiscard]] Result<std::vector<std::uint8_t>> build_upload_frame(std::string_view share_id, std::uint16_t file_index,
                                                                   std::span<const std::uint8_t> data);

}  // namespace lab::protocol
