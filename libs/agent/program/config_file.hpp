#pragma once

// "agent.toml": the file's keys, its strict reader and the hub address
// normaliser.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace lab::agent::program {

// The contents of "agent.toml": every key optional; `update_keys` empty when
// absent. `updates` and `update_keys` are read and type-checked only.
struct AgentConfig {
  std::optional<std::string> hub;
  std::optional<std::filesystem::path> state_dir;
  std::optional<std::uint64_t> heartbeat_secs;
  std::optional<bool> enable_power;
  std::optional<std::string> session_socket;
  std::optional<bool> restart_student_app;
  std::optional<bool> verify_student_app;
  std::optional<bool> updates;
  std::vector<std::string> update_keys;

  bool operator==(const AgentConfig&) const = default;
};

// Reads a TOML text bound to the nine keys. Refused (invalid_input), with
// the line and column: text that is not TOML, a key given twice ("duplicate
// key"), a key that is not one of the nine ("unknown field `x`, expected
// one of `hub`, ..."), a value of the wrong type or a negative heartbeat.
[[nodiscard]] Result<AgentConfig> parse_agent_config(std::string_view text);

// The file at `path`: none when it does not exist; "reading <path>" over
// the read failure or the reader's message otherwise. Blocks on the disk.
[[nodiscard]] Result<std::optional<AgentConfig>> load_config_file(const std::filesystem::path& path);

// The hub address as the link dials it: white space trimmed, a scheme and a
// path dropped, and the agent port 7401 added when the text has no port
// ("fe80::1" gives "[fe80::1]:7401"). An empty text stays empty.
std::string normalise_hub_address(std::string_view text);

}  // namespace lab::agent::program
