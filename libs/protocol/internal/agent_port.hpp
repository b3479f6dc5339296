#pragma once

// The reading rules of every message on the agent port. Private to
// libs/protocol.

#include <string>
#include <string_view>
#include <utility>

#include "base/error.hpp"
#include "protocol/json_codec.hpp"

namespace lab::protocol::detail {

inline constexpr ReadRules kAgentPortRules{.max_depth = 127, .objects_only = true, .found = json::Found::agent_port};

// Reads one whole text as T by the agent port's rules; a reading error is
// invalid_input with its text.
template <class T>
[[nodiscard]] Result<T> read_agent_port(std::string_view text) {
  auto read = read_json<T>(text, kAgentPortRules);
  if (!read) return fail(Errc::invalid_input, std::move(read.error()));
  return std::move(*read);
}

// The compact JSON text of a message, built in one buffer with room for 128
// bytes to begin with.
template <class T>
std::string write_agent_port(const T& message) {
  std::string out;
  out.reserve(128);
  write_value(out, message);
  return out;
}

}  // namespace lab::protocol::detail
