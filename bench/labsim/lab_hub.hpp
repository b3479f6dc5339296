#pragma once

// The hub labsim measures: a `tutorbay` it starts on a temporary data folder
// and free loopback ports (usage reports off), or one already running that
// it attaches to.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "hub/testing/tutorbay_process.hpp"

namespace lab::labsim {

struct AttachTo {
  std::uint16_t console_port = 0;
  std::uint16_t agent_port = 0;
  std::filesystem::path data_folder;  // the hub's folder with ca.key and hub.db
  std::optional<pid_t> pid;
};

class LabHub {
 public:
  // Starts `program`; false from serving() when it did not come up.
  static std::unique_ptr<LabHub> start(const std::string& program);
  static std::unique_ptr<LabHub> attach(AttachTo where);

  // True once the hub answers "/health" (the lab CA is ready then), within
  // `limit`.
  bool serving(std::chrono::milliseconds limit = std::chrono::seconds(30)) const;

  std::uint16_t console_port() const;
  std::uint16_t agent_port() const;
  std::string agent_address() const { return "127.0.0.1:" + std::to_string(agent_port()); }
  std::filesystem::path data_folder() const;
  std::optional<pid_t> pid() const;

  // Only for a hub labsim started.
  bool can_restart() const { return own_ != nullptr; }
  // SIGTERM and the wait for its exit; true when it exited within `limit`.
  bool stop(std::chrono::milliseconds limit = std::chrono::seconds(30));
  // Starts it again on the same data folder and ports; true once both
  // listeners accept connections.
  bool start_again(std::chrono::milliseconds limit = std::chrono::seconds(30));
  // The hub's log (this start's), for a failure's message.
  std::string log() const;

 private:
  std::unique_ptr<hub::testing::Tutorbay> own_;
  AttachTo attached_;
};

}  // namespace lab::labsim
