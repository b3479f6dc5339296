#pragma once

// The PC check that `doctor` and `report` print for the people who set up a
// lab: what the PC is, whether it is paired and finds its hub, whether
// students could stop the agent, who is signed in, whether the student app
// runs and reaches the agent, and which card the PC is woken through.
//
// Two halves: the facts are gathered (blocking look-ups on the pool, the LAN
// look-up on the caller's executor), then pc_check_text turns the record
// into the text, with no I/O. The check never fails: every problem is its
// row's text.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "agent/discovery/discovery.hpp"
#include "base/async/blocking.hpp"
#include "base/error.hpp"
#include "platform/network.hpp"
#include "platform/processes.hpp"
#include "platform/session_provider.hpp"
#include "platform/sys_info.hpp"
#include "protocol/agent.hpp"

namespace lab::agent::pc {

// Whether accounts other than the administrators may stop the agent.
struct StopRight {
  enum class Kind : std::uint8_t { administrators_only, students_can, unknown };
  Kind kind = Kind::unknown;
  std::string why_unknown;  // for unknown: "no agent running", ...
  bool operator==(const StopRight&) const = default;
};

struct PairingFact {
  enum class State : std::uint8_t { not_paired, unreadable, paired };
  State state = State::not_paired;
  std::string error;                       // unreadable: the error's text
  std::optional<std::string> fingerprint;  // paired: the lab CA's; none when it does not read as PEM
};

struct CardFact {
  std::string name;
  std::string mac;
  std::optional<std::string> ipv4;  // "a.b.c.d/n"
};

// Everything the check shows, as found.
struct PcCheckFacts {
  std::string agent_version;
  std::optional<std::string> host_name;
  std::string os_long_version;
  std::optional<std::string> kernel;
  std::optional<protocol::Hardware> hardware;
  PairingFact pairing;
  std::optional<std::string> configured_hub;
  std::optional<std::string> last_hub;
  Result<std::vector<discovery::DiscoveredHub>> hubs;  // an error: the look-up could not start
  bool enable_power = false;
  std::string settings_file;  // the agent.toml the agent reads
  StopRight stopping;
  platform::AdminAnswer admin = platform::AdminAnswer::unknown;
  std::optional<platform::DesktopSession> session;
  std::optional<int> student_app_pid;  // shown only with a session
  std::string app_socket;
  bool app_socket_ready = false;
  std::optional<CardFact> card;
};

// The whole text: the heading, an empty line, the five sections (each but
// the first after an empty line), rows of two blanks, the label padded to
// 16 characters and the value; every line ends with "\n".
std::string pc_check_text(const PcCheckFacts& facts);

// The Windows service's descriptor as `sc.exe sdshow` printed it (none:
// sc.exe could not be started): students can stop the service when an
// allow entry for interactive users, authenticated users, the Users group
// or everyone holds a right to start, stop, pause, change or delete it.
// Output without a descriptor (an error text) is unknown, not safe.
StopRight service_stop_right(const std::optional<std::string>& sdshow_output);

// The same question here: the owner of a running process of `agent_program`
// other than `self`; root is administrators only, another account can stop
// it, none running is unknown.
StopRight agent_process_stop_right(const std::vector<platform::ProcessInfo>& processes,
                                   const std::filesystem::path& agent_program, int self);

// The first process of `program` owned by `uid`.
std::optional<int> process_of(const std::vector<platform::ProcessInfo>& processes, const std::filesystem::path& program,
                              std::uint32_t uid);

// What the check reads, from the settings and the program.
struct PcCheckInputs {
  std::string agent_version;
  std::filesystem::path state_dir;
  std::optional<std::string> hub;
  std::string session_socket;
  bool enable_power = false;
  std::filesystem::path settings_file;
  std::optional<std::filesystem::path> student_app;  // student_app_path
  std::filesystem::path agent_program;               // this program's file
  std::filesystem::path system_root = "/";           // where /sys and /proc are
};

using HubLookUp =
    std::function<boost::asio::awaitable<Result<std::vector<discovery::DiscoveredHub>>>(std::chrono::milliseconds)>;

inline constexpr std::chrono::milliseconds kCheckLookUp{3000};

// Where the check's answers come from. References outlive the gathering.
struct PcCheckSources {
  platform::SysInfo& system;
  platform::SessionProvider& sessions;
  HubLookUp look;  // given kCheckLookUp
  BlockingPool& pool;
};

// Gathers every fact; never fails.
boost::asio::awaitable<PcCheckFacts> gather_pc_check(PcCheckInputs inputs, PcCheckSources sources);

// The facts that block, read on the calling thread (everything
// but the hubs on the LAN).
PcCheckFacts gather_local_facts(const PcCheckInputs& inputs, platform::SysInfo& system,
                                platform::SessionProvider& sessions);

}  // namespace lab::agent::pc
