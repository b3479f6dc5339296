// The session pipe's frame reader: a frame that reads is written back byte
// for byte, and a file piece in it writes back the same.

#include <cstddef>
#include <cstdint>
#include <variant>

#include "fuzz/fuzz_support.hpp"
#include "protocol/session_frame.hpp"

namespace protocol = lab::protocol;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto bytes = lab::fuzz::as_text(data, size);
  auto read = protocol::parse_session_frame(bytes);
  if (auto* error = std::get_if<protocol::SessionFrameError>(&read)) {
    LAB_FUZZ_CHECK(!protocol::pipe_frame_error_text(*error).empty());
    return 0;
  }
  auto* frame = std::get_if<protocol::ReadFrame>(&read);
  if (!frame) return 0;
  auto written = protocol::encode_session_frame(frame->frame.kind, frame->frame.payload);
  LAB_FUZZ_CHECK(written.has_value());
  LAB_FUZZ_CHECK(*written == bytes.substr(0, frame->used));
  if (frame->frame.kind == protocol::SessionFrameKind::file_piece) {
    if (auto piece = protocol::read_file_piece(frame->frame.payload)) {
      LAB_FUZZ_CHECK(protocol::write_file_piece(piece->index, piece->data) == frame->frame.payload);
    }
  }
  return 0;
}
