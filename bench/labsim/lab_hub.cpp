/*
 * Puts one interface over a hub labsim launched and one it merely attached to: a set own_ means
 * the child process answers, otherwise the values given to attach() do.
 */
#include "labsim/lab_hub.hpp"

#include <thread>

#include "hub/testing/clients.hpp"
#include "labsim/probe.hpp"

namespace lab::labsim {

std::unique_ptr<LabHub> LabHub::start(const std::string& program) {
  auto hub = std::make_unique<LabHub>();
  hub->own_ = std::make_unique<hub::testing::Tutorbay>(program);
  return hub;
}

std::unique_ptr<LabHub> LabHub::attach(AttachTo where) {
  auto hub = std::make_unique<LabHub>();
  // A pid from the caller wins; the lookup by process name is the fallback.
  if (!where.pid) where.pid = find_process("tutorbay");
  hub->attached_ = std::move(where);
  return hub;
}

bool LabHub::serving(std::chrono::milliseconds limit) const {
  // Fixed before ready(), so both waits share one limit: if ready() takes 10 of 30 seconds, the
  // polling gets 20.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  if (own_ && !own_->ready(limit)) return false;
  while (std::chrono::steady_clock::now() < deadline) {
    auto health = hub::testing::http_request("127.0.0.1", console_port(), "/health");
    if (health && health->status == 200) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

std::uint16_t LabHub::console_port() const {
  return own_ ? own_->console_port() : attached_.console_port;
}

std::uint16_t LabHub::agent_port() const {
  return own_ ? own_->agent_port() : attached_.agent_port;
}

std::filesystem::path LabHub::data_folder() const {
  return own_ ? own_->hub_dir() : attached_.data_folder;
}

std::optional<pid_t> LabHub::pid() const {
  if (!own_) return attached_.pid;
  if (!own_->child()) return std::nullopt;
  return own_->child()->pid();
}

bool LabHub::stop(std::chrono::milliseconds limit) {
  // An attached hub is left running and gives false, as a timeout does; can_restart() tells them
  // apart.
  return own_ && own_->stop(limit).has_value();
}

bool LabHub::start_again(std::chrono::milliseconds limit) {
  if (!own_) return false;
  own_->start();
  // Does not poll "/health"; serving() does.
  return own_->ready(limit);
}

std::string LabHub::log() const {
  return own_ ? own_->log() : std::string();
}

}  // namespace lab::labsim
