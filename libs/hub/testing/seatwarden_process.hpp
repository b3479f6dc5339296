#pragma once

// The real `seatwarden` program as a black box: started as a child process
// with LAB_AGENT_ROOT in a folder of the test's (prepared first, or a
// temporary one), its standard output and standard error kept apart, and
// its exit status and signals.

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "base/temp_folder.hpp"
#include "hub/testing/child_process.hpp"

namespace lab::hub::testing {

struct SeatwardenOptions {
  // The arguments after the program name (`--hub`, `--session-socket`, a
  // subcommand, ...).
  std::vector<std::string> arguments;
  // LAB_AGENT_ROOT; none: a temporary folder of its own, removed with the
  // launcher.
  std::optional<std::filesystem::path> root;
  // LAB_STATE_DIR; none: the default under the root.
  std::optional<std::filesystem::path> state_dir;
  // More environment, added after the launcher's own (and replacing it).
  std::map<std::string, std::string> env;
};

class Seatwarden {
 public:
  // Starts `program` (the built seatwarden) on the calling thread (so inside
  // its network namespace).
  Seatwarden(std::string program, SeatwardenOptions options = {});

  bool started() const { return child_.has_value(); }
  pid_t pid() const { return child_ ? child_->pid() : -1; }
  // The exit status when it exits within `limit`; none otherwise.
  std::optional<int> wait_exit(std::chrono::milliseconds limit = std::chrono::seconds(30));
  void signal(int number);
  bool exited() const;
  // True once standard error (where the log goes) holds `text`.
  bool wait_for_log(const std::string& text, std::chrono::milliseconds limit = std::chrono::seconds(30)) const;

  std::string out() const;  // standard output so far
  std::string err() const;  // standard error so far

  const std::filesystem::path& root() const { return root_; }
  // The state folder the program uses.
  std::filesystem::path state_dir() const;
  std::filesystem::path log_dir() const { return root_ / "var/log/ploven-lab"; }
  std::filesystem::path config_file() const { return root_ / "etc/ploven-lab/agent.toml"; }

 private:
  SeatwardenOptions options_;
  std::unique_ptr<TempFolder> own_root_;
  std::unique_ptr<TempFolder> output_folder_;
  std::filesystem::path root_;
  std::optional<ChildProcess> child_;
};

class ConsoleClient;

// Pairs the real program (`program`, LAB_AGENT_ROOT `root`) with the hub
// whose agent port is at `hub_address` through `seatwarden pair <code>
// --hub <address>`, while `admin` (a signed-in admin's console with
// nothing waiting to be read) opens the pairing window and approves the PC
// listed under this machine's host name. Fails with what went wrong and
// the program's output.
[[nodiscard]] Result<> pair_seatwarden(const std::string& program, ConsoleClient& admin, const std::string& hub_address,
                                       const std::filesystem::path& root);

// The arguments of a normal run joined to the hub at `hub_address` with
// the heartbeat `heartbeat_secs`.
std::vector<std::string> normal_run_arguments(const std::string& hub_address, unsigned heartbeat_secs = 1);

}  // namespace lab::hub::testing
