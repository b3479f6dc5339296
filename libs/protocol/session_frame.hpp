#pragma once

// Frames on the local connection between the agent and a student app: one
// kind byte, the payload length as a big-endian u32, then the payload.
//
//   'J' 0x4A  both ways    one JSON message (session_message.hpp)
//   'P' 0x50  app → agent  one ThumbnailFrame (picture_frame.hpp)
//   'S' 0x53  agent → app  one SlideFrame (a picture of the teacher's screen)
//   'F' 0x46  agent → app  one FilePiece: a u16 file index, then up to
//                          262,144 bytes of that file
//
// No side writes or accepts a payload over 1,576,960 bytes. Pure functions;
// any thread. The reader of a stream (read_session_frame below) works on
// any object with `read_exact`, such as platform::PipeConnection.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include <boost/asio/awaitable.hpp>

#include "base/error.hpp"

namespace lab::protocol {

// The kinds in this order; the kind byte is "JPSF" at the kind's position.
enum class SessionFrameKind : std::uint8_t { json, picture, slide, file_piece };

inline constexpr std::size_t kSessionFrameHeader = 5;
inline constexpr std::size_t kMaxSessionPayload = 1'576'960;  // 1,572,864 + 4,096
inline constexpr std::size_t kMaxFilePieceData = 262'144;

// The kind byte of a kind ('J', 'P', 'S', 'F').
char session_frame_byte(SessionFrameKind kind) noexcept;

namespace session_frame_error {
struct UnknownKind {
  std::uint8_t byte = 0;
  bool operator==(const UnknownKind&) const = default;
};
struct TooLarge {
  std::uint64_t length = 0;
  bool operator==(const TooLarge&) const = default;
};
}  // namespace session_frame_error

// A frame that cannot be read or written. After one the reader no longer
// knows where the next frame starts.
using SessionFrameError = std::variant<session_frame_error::UnknownKind, session_frame_error::TooLarge>;

// "unknown frame kind 0x5a", "frame of 2000000 bytes is larger than 1576960".
std::string pipe_frame_error_text(const SessionFrameError& error);
// "UnknownKind(90)", "TooLarge(2000000)": the form in debug logs.
std::string debug_text(const SessionFrameError& error);

// One whole frame: exactly 5 + n bytes, or TooLarge when the payload is over
// the limit.
[[nodiscard]] std::expected<std::string, SessionFrameError> encode_session_frame(SessionFrameKind kind,
                                                                                 std::string_view payload);

// The same frame written into `out`, whose memory is used again when it is
// large enough (a sender of many large frames keeps a few buffers rather
// than faulting in new memory for each).
[[nodiscard]] std::expected<void, SessionFrameError> encode_session_frame_into(SessionFrameKind kind,
                                                                               std::string_view payload,
                                                                               std::string& out);

struct SessionFrameHeader {
  SessionFrameKind kind = SessionFrameKind::json;
  std::uint32_t length = 0;
};
// Judges a frame's first five bytes: the kind first (an unknown kind is
// reported even when the length is absurd), then the length.
[[nodiscard]] std::expected<SessionFrameHeader, SessionFrameError> read_session_frame_header(
    std::span<const char, kSessionFrameHeader> header);

struct SessionFrame {
  SessionFrameKind kind = SessionFrameKind::json;
  std::string payload;
  bool operator==(const SessionFrame&) const = default;
};

// The pure reader over bytes already received: the first frame of `bytes`
// and the number of bytes it took, a frame error, or none when the bytes end
// before the frame does (the stream's end-of-file case).
struct ReadFrame {
  SessionFrame frame;
  std::size_t used = 0;
};
using ReadFrameResult = std::variant<ReadFrame, SessionFrameError, std::monostate>;
ReadFrameResult parse_session_frame(std::string_view bytes);

// The Error of a frame error: Errc::protocol with its display text.
Error session_frame_failure(const SessionFrameError& error);

// A payload buffer of `length` bytes for a read to fill. Its bytes are not
// set first: zeroing a 1.5 MB slide only to read over it is one more pass
// over its memory for nothing. (libstdc++ 12 may hand the operation a size
// above the one asked for when it grows a short string, so the operation
// answers `length` itself.)
inline std::string unfilled_payload(std::size_t length) {
  std::string buffer;
  buffer.resize_and_overwrite(length, [length](char*, std::size_t) { return length; });
  return buffer;
}

// The same in a buffer kept from frame to frame: `buffer` becomes `length`
// unset bytes, in its own memory when that is large enough (never more
// than one largest frame), else in new memory without copying the old
// bytes over.
inline void make_unfilled_payload(std::string& buffer, std::size_t length) {
  if (length > buffer.capacity()) buffer.clear();
  buffer.resize_and_overwrite(length, [length](char*, std::size_t) { return length; });
}

// Reads exactly one frame from `stream`, which has
//   awaitable<Result<>> read_exact(std::span<char>)
// (an end of stream there is the stream's own error, Errc::closed), into
// `payload`, and answers its kind. The payload is made only after the
// header has passed; a reader of many large frames passes the same buffer
// each time and so reads each one into memory it has already touched. A
// frame error is Errc::protocol with pipe_frame_error_text.
template <class Stream>
boost::asio::awaitable<Result<SessionFrameKind>> read_session_frame_into(Stream& stream, std::string& payload) {
  std::array<char, kSessionFrameHeader> header{};
  auto reading_header = stream.read_exact(std::span<char>(header));
  LAB_CO_CHECK(co_await std::move(reading_header));
  auto judged = read_session_frame_header(header);
  if (!judged) co_return std::unexpected(session_frame_failure(judged.error()));
  make_unfilled_payload(payload, judged->length);
  auto reading_payload = stream.read_exact(std::span<char>(payload.data(), payload.size()));
  LAB_CO_CHECK(co_await std::move(reading_payload));
  co_return judged->kind;
}

// Reads exactly one frame from `stream` into a payload of its own, as
// read_session_frame_into.
template <class Stream>
boost::asio::awaitable<Result<SessionFrame>> read_session_frame(Stream& stream) {
  SessionFrame frame;
  auto reading = read_session_frame_into(stream, frame.payload);
  LAB_CO_TRY(frame.kind, co_await std::move(reading));
  co_return frame;
}

// The payload of a FilePiece frame: the file's index in the offer and its
// bytes (at most 262,144; more is a bug of the caller).
std::string write_file_piece(std::uint16_t index, std::string_view data);

struct FilePiece {
  std::uint16_t index = 0;
  std::string_view data;  // views the payload it was read from
};
// Reads a FilePiece payload: 2 to 262,146 bytes, else none.
std::optional<FilePiece> read_file_piece(std::string_view payload);

}  // namespace lab::protocol
