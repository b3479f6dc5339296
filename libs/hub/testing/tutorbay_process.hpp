#pragma once

// The real `tutorbay` program as a black box: started as a child process
// with its own data folder (XDG_DATA_HOME) on loopback ports of its own, usage
// reports off, Wake-on-LAN aimed at loopback (127.0.0.1:9 unless the test
// sets LAB_WAKE_TARGET), and stopped or restarted with its data kept.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "base/temp_folder.hpp"
#include "hub/testing/child_process.hpp"

namespace lab::hub::testing {

struct TutorbayOptions {
  // The data folder (XDG_DATA_HOME); none: a temporary folder of its own,
  // removed when the launcher goes.
  std::optional<std::filesystem::path> xdg;
  // The console listener on [::] instead of 127.0.0.1: a console that
  // connects to 127.0.0.1 then arrives as ::ffff:127.0.0.1, which is not
  // loopback, so it meets the per-address cap and the login deadline, and
  // setup refuses it.
  bool console_on_any_address = false;
  // The IPv4 address the agent listener binds (a test's network namespace
  // may give its loopback another address, such as a public one).
  std::string agent_host = "127.0.0.1";
  // More environment, added after the launcher's own (and replacing it).
  std::map<std::string, std::string> env;
  // Starts the program under this soft limit of open files, as a shell's
  // `ulimit -Sn` would; none: the test's own limit.
  std::optional<unsigned> open_files_soft_limit;
};

class Tutorbay {
 public:
  // Starts `program` (the built tutorbay).
  Tutorbay(std::string program, TutorbayOptions options = {});

  // True once both listeners accept connections (within `limit`; a
  // sanitizer build on a loaded machine can take seconds to start).
  bool ready(std::chrono::milliseconds limit = std::chrono::seconds(30));
  // True once "/health" answers 200 (within `limit`): the listeners are
  // bound before the lab CA is ready, so tests that need the whole hub wait
  // for this rather than for ready().
  bool serving(std::chrono::milliseconds limit = std::chrono::seconds(30)) const;
  // SIGTERM, then waits for the exit; the exit status, none when it did
  // not end by itself within `limit`.
  std::optional<int> stop(std::chrono::milliseconds limit = std::chrono::seconds(30));
  // Stops the program and starts it again on the same data folder and
  // ports; true when the new one is ready.
  bool restart();
  // Starts the program on the same data folder and ports after it ended (a
  // stop, or a kill through child()), without waiting for it to be ready.
  void start();

  std::uint16_t console_port() const { return console_port_; }
  std::uint16_t agent_port() const { return agent_port_; }
  const std::string& agent_host() const { return options_.agent_host; }
  const std::filesystem::path& xdg() const { return xdg_; }
  // The hub's own data folder inside XDG_DATA_HOME.
  std::filesystem::path hub_dir() const { return xdg_ / "org.ploven.roomkeep" / "hub"; }
  // Everything the program has logged so far (this start's log).
  std::string log() const;
  std::optional<ChildProcess>& child() { return child_; }

 private:
  std::string program_;
  TutorbayOptions options_;
  std::unique_ptr<TempFolder> own_folder_;
  std::filesystem::path xdg_;
  std::uint16_t console_port_ = 0;
  std::uint16_t agent_port_ = 0;
  std::optional<ChildProcess> child_;
};

}  // namespace lab::hub::testing
