/*
 * Turns session frames and file pieces into bytes and back, with no I/O and no state kept between
 * calls. Writing runs from encode_session_frame through encode_session_frame_into, which checks
 * the size limit and then fills header and payload in one pass. Reading runs from
 * parse_session_frame through read_session_frame_header, which judges kind and length before the
 * payload is touched. The file-piece pair packs and unpacks a payload only, so its result still
 * has to be framed.
 */
#include "protocol/session_frame.hpp"

#include <cstring>

#include <fmt/core.h>

#include "base/overload.hpp"

namespace lab::protocol {
namespace {

// Position in this string is the enum value, in both directions, so a new kind must be added at
// the same place here and in SessionFrameKind.
constexpr std::string_view kKindBytes = "JPSF";

std::optional<SessionFrameKind> kind_of(std::uint8_t byte) noexcept {
  // 'S' is found at 2 and becomes slide; 'X' is not found and gives none.
  const auto at = kKindBytes.find(static_cast<char>(byte));
  if (at == std::string_view::npos) return std::nullopt;
  return static_cast<SessionFrameKind>(at);
}

}  // namespace

char session_frame_byte(SessionFrameKind kind) noexcept {
  return kKindBytes[static_cast<std::size_t>(kind)];
}

std::string pipe_frame_error_text(const SessionFrameError& error) {
  return std::visit(overload{[](const session_frame_error::UnknownKind& e) {
                               return fmt::format("unknown frame kind 0x{:02x}", e.byte);
                             },
                             [](const session_frame_error::TooLarge& e) {
                               return fmt::format("frame of {} bytes is larger than {}", e.length, kMaxSessionPayload);
                             }},
                    error);
}

std::string debug_text(const SessionFrameError& error) {
  return std::visit(
      overload{[](const session_frame_error::UnknownKind& e) { return fmt::format("UnknownKind({})", e.byte); },
               [](const session_frame_error::TooLarge& e) { return fmt::format("TooLarge({})", e.length); }},
      error);
}

Error session_frame_failure(const SessionFrameError& error) {
  return Error(Errc::protocol, pipe_frame_error_text(error));
}

std::expected<void, SessionFrameError> encode_session_frame_into(SessionFrameKind kind, std::string_view payload,
                                                                 std::string& out) {
  // Refused before `out` is touched, so on an error the caller's buffer keeps its old contents.
  // The limit also makes the cast to 32 bits below lossless.
  if (payload.size() > kMaxSessionPayload) return std::unexpected(session_frame_error::TooLarge{payload.size()});
  // Each byte written once: a 1.5 MB slide is not zeroed first only to be
  // copied over, and memory too small is replaced without copying its old
  // bytes.
  const auto size = kSessionFrameHeader + payload.size();
  if (size > out.capacity()) out.clear();
  out.resize_and_overwrite(size, [&](char* bytes, std::size_t) {
    bytes[0] = session_frame_byte(kind);
    const auto n = static_cast<std::uint32_t>(payload.size());
    // Highest byte first: a payload of 258 bytes (0x00000102) gives 00 00 01 02 at positions 1 to
    // 4.
    for (int k = 0; k < 4; ++k) bytes[1 + k] = static_cast<char>(n >> (8 * (3 - k)));
    // An empty view may hold a null pointer, which memcpy must not be given even for zero bytes.
    if (!payload.empty()) std::memcpy(bytes + kSessionFrameHeader, payload.data(), payload.size());
    return size;
  });
  return {};
}

std::expected<std::string, SessionFrameError> encode_session_frame(SessionFrameKind kind, std::string_view payload) {
  // One allocation of exactly 5 + n bytes.
  std::string frame;
  auto written = encode_session_frame_into(kind, payload, frame);
  if (!written) return std::unexpected(written.error());
  return frame;
}

std::expected<SessionFrameHeader, SessionFrameError> read_session_frame_header(
    std::span<const char, kSessionFrameHeader> header) {
  const auto byte = static_cast<std::uint8_t>(header[0]);
  const auto kind = kind_of(byte);
  if (!kind) return std::unexpected(session_frame_error::UnknownKind{byte});
  std::uint32_t length = 0;
  // The cast to unsigned matters where char is signed: a byte of 0x80 would otherwise be
  // sign-extended and overwrite the higher bytes already gathered.
  for (std::size_t k = 1; k < kSessionFrameHeader; ++k) length = (length << 8) | static_cast<std::uint8_t>(header[k]);
  if (length > kMaxSessionPayload) return std::unexpected(session_frame_error::TooLarge{length});
  return SessionFrameHeader{*kind, length};
}

ReadFrameResult parse_session_frame(std::string_view bytes) {
  if (bytes.size() < kSessionFrameHeader) return std::monostate{};
  auto header =
      read_session_frame_header(std::span<const char, kSessionFrameHeader>(bytes.data(), kSessionFrameHeader));
  if (!header) return header.error();
  // The subtraction cannot wrap, because fewer than five bytes returned above.
  if (bytes.size() - kSessionFrameHeader < header->length) return std::monostate{};
  // The payload is a copy, so the frame outlives `bytes`. Bytes after the frame are left alone;
  // `used` tells the caller where the next one starts.
  return ReadFrame{.frame = {header->kind, std::string(bytes.substr(kSessionFrameHeader, header->length))},
                   .used = kSessionFrameHeader + header->length};
}

std::string write_file_piece(std::uint16_t index, std::string_view data) {
  LAB_VERIFY(data.size() <= kMaxFilePieceData);
  std::string out(2 + data.size(), '\0');
  // Big-endian, as in the frame header: index 0x0102 is written as 01 02.
  out[0] = static_cast<char>(index >> 8);
  out[1] = static_cast<char>(index & 0xFF);
  if (!data.empty()) std::memcpy(out.data() + 2, data.data(), data.size());
  return out;
}

std::optional<FilePiece> read_file_piece(std::string_view payload) {
  // The two index bytes alone are a valid piece with no data.
  if (payload.size() < 2 || payload.size() > 2 + kMaxFilePieceData) return std::nullopt;
  const auto index =
      static_cast<std::uint16_t>((static_cast<std::uint8_t>(payload[0]) << 8) | static_cast<std::uint8_t>(payload[1]));
  // The data is not copied, so the piece is valid only as long as the memory behind `payload`.
  return FilePiece{index, payload.substr(2)};
}

}  // namespace lab::protocol
