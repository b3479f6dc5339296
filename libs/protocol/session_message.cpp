/*
 * Turns session messages into JSON text or whole frames, and reads JSON payloads back into
 * messages. Both directions share the same templates. The encode functions wrap the matching write
 * function's text in a frame, while the decode functions take a payload already out of its frame.
 */
#include "protocol/session_message.hpp"

#include <utility>

#include "protocol/json_codec.hpp"
#include "protocol/session_frame.hpp"

namespace lab::protocol {
namespace {

template <class T>
std::string write_message(const T& message) {
  std::string out;
  // A starting capacity, not a limit: a full status is longer and makes the string grow.
  out.reserve(128);
  write_value(out, message);
  return out;
}

std::string frame_of(std::string json) {
  // Texts, lists and batches are checked long before they reach a message,
  // so no message comes near the frame limit.
  LAB_VERIFY(json.size() <= kMaxSessionPayload && "session JSON messages are small");
  auto frame = encode_session_frame(SessionFrameKind::json, json);
  LAB_VERIFY(frame.has_value());
  return std::move(*frame);
}

template <class T>
Result<T> read_message(std::string_view payload, int max_depth) {
  // With objects_only a payload that is just an array or a string is refused, even if it is valid
  // JSON.
  const ReadRules rules{.max_depth = max_depth, .objects_only = true};
  auto read = read_json<T>(payload, rules);
  if (!read) return fail(Errc::invalid_input, std::move(read.error()));
  return std::move(*read);
}

}  // namespace

std::string write_to_session(const ToSession& message) {
  return write_message(message);
}

std::string write_from_session(const FromSession& message) {
  return write_message(message);
}

std::string encode_to_session(const ToSession& message) {
  return frame_of(write_to_session(message));
}

std::string encode_from_session(const FromSession& message) {
  return frame_of(write_from_session(message));
}

Result<ToSession> decode_to_session(std::string_view payload, int max_depth) {
  return read_message<ToSession>(payload, max_depth);
}

Result<FromSession> decode_from_session(std::string_view payload, int max_depth) {
  return read_message<FromSession>(payload, max_depth);
}

}  // namespace lab::protocol
