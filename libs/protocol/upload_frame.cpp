/*
 * Reads and writes the binary upload frame; the two functions mirror each other byte for byte.
 * Both refuse bad input before they touch the output, and a built frame owns its bytes while a
 * parsed one refers to its input.
 */
#include "protocol/upload_frame.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "base/text.hpp"

namespace lab::protocol {

std::string UploadFrame::share_id_text() const {
  return text::hex_encode(share_id);
}

Result<UploadFrame> parse_upload_frame(std::span<const std::uint8_t> frame) {
  // The size test comes first, so frame[0] is not read from an empty span and the later header
  // reads stay in bounds.
  if (frame.size() < kUploadHeaderBytes || frame[0] != kUploadFrameKind) {
    return fail(Errc::invalid_input, "not an upload frame");
  }
  if (frame[1] != kUploadFrameVersion) {
    return fail(Errc::invalid_input, fmt::format("upload frame version {} not understood", frame[1]));
  }
  if (frame.size() > kUploadHeaderBytes + kMaxUploadPieceBytes) {
    return fail(Errc::invalid_input, "upload piece too large");
  }
  UploadFrame out;
  std::copy_n(frame.begin() + 2, out.share_id.size(), out.share_id.begin());
  // Bytes 0x01 0x02 give 0x0102, which is 258.
  out.file_index = static_cast<std::uint16_t>(frame[18] << 8 | frame[19]);
  out.data = frame.subspan(kUploadHeaderBytes);
  return out;
}

Result<std::vector<std::uint8_t>> build_upload_frame(std::string_view share_id, std::uint16_t file_index,
                                                     std::span<const std::uint8_t> data) {
  // The length is tested here because text::hex_decode also takes other even lengths; 32 digits
  // give the 16 bytes that keep the header at 20.
  const auto id = share_id.size() == 32 ? text::hex_decode(share_id) : std::nullopt;
  if (!id) return fail(Errc::invalid_input, "share id is not 32 hexadecimal digits");
  if (data.size() > kMaxUploadPieceBytes) return fail(Errc::invalid_input, "upload piece too large");
  std::vector<std::uint8_t> frame;
  frame.reserve(kUploadHeaderBytes + data.size());
  frame.push_back(kUploadFrameKind);
  frame.push_back(kUploadFrameVersion);
  frame.insert(frame.end(), id->begin(), id->end());
  frame.push_back(static_cast<std::uint8_t>(file_index >> 8));
  frame.push_back(static_cast<std::uint8_t>(file_index & 0xFF));
  frame.insert(frame.end(), data.begin(), data.end());
  return frame;
}

}  // namespace lab::protocol
