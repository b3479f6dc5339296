#pragma once

// The agent's command line: its options, their environment variables, the
// subcommands, and the texts of help, version and usage errors.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace lab::agent::program {

enum class Subcommand { pair, unpair, find, doctor, report, service, secure_data };

struct AgentSubcommand {
  Subcommand kind = Subcommand::find;
  std::string code;  // pair's CODE; empty for the others

  bool operator==(const AgentSubcommand&) const = default;
};

// The parsed command line. An option with an environment variable takes the
// variable's value when the option is absent; nothing has a default here.
struct Args {
  std::optional<std::filesystem::path> config;     // --config, LAB_AGENT_CONFIG
  std::optional<std::string> hub;                  // --hub, LAB_HUB
  std::optional<std::filesystem::path> state_dir;  // --state-dir, LAB_STATE_DIR
  std::optional<std::string> device_id;            // --device-id
  std::optional<std::uint64_t> heartbeat_secs;     // --heartbeat-secs (before a subcommand only)
  bool enable_power = false;                       // --enable-power (before a subcommand only)
  std::optional<std::string> session_socket;       // --session-socket, PUPILBAY_SOCKET
  std::optional<AgentSubcommand> command;          // none: the normal run

  bool operator==(const Args&) const = default;
};

// A command line that ends the process in the parser: help and version
// (status 0, text for standard output) and usage errors (status 2, the
// message and a usage line for standard error).
struct ParseExit {
  int status = 0;
  std::string out;
  std::string err;
};

// Parses `argv` (the program name first) with the process's environment.
std::variant<Args, ParseExit> parse_command_line(const std::vector<std::string>& argv);

// The same for main's arguments.
std::variant<Args, ParseExit> parse_command_line(int argc, const char* const* argv);

}  // namespace lab::agent::program
