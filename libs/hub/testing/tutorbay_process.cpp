#include "hub/testing/tutorbay_process.hpp"

#include <signal.h>

#include <fstream>
#include <sstream>
#include <utility>

namespace lab::hub::testing {

Tutorbay::Tutorbay(std::string program, TutorbayOptions options)
    : program_(std::move(program)), options_(std::move(options)) {
  if (options_.xdg) {
    xdg_ = *options_.xdg;
  } else {
    own_folder_ = std::make_unique<TempFolder>("tutorbay");
    xdg_ = own_folder_->path();
  }
  console_port_ = free_loopback_port();
  agent_port_ = free_loopback_port();
  start();
}

void Tutorbay::start() {
  const std::string console_host = options_.console_on_any_address ? "[::]:" : "127.0.0.1:";
  std::map<std::string, std::string> env{{"XDG_DATA_HOME", xdg_.string()},
                                         {"LAB_HUB_BIND", console_host + std::to_string(console_port_)},
                                         {"LAB_AGENT_BIND", "127.0.0.1:" + std::to_string(agent_port_)},
                                         {"LAB_REPORT_URL", "off"},
                                         // No test sends a real broadcast.
                                         {"LAB_WAKE_TARGET", "127.0.0.1:9"},
                                         {"LAB_LOG", "info"}};
  for (const auto& [key, value] : options_.env) env[key] = value;
  child_.reset();
  if (auto started = ChildProcess::start(program_, env, (xdg_ / "tutorbay.log").string()))
    child_.emplace(std::move(*started));
}

bool Tutorbay::ready(std::chrono::milliseconds limit) {
  return child_ && wait_for_port(console_port_, limit) && wait_for_port(agent_port_, limit);
}

std::optional<int> Tutorbay::stop(std::chrono::milliseconds limit) {
  if (!child_) return std::nullopt;
  child_->signal(SIGTERM);
  auto status = child_->wait_exit(limit);
  child_.reset();
  return status;
}

bool Tutorbay::restart() {
  (void)stop();
  start();
  return ready();
}

std::string Tutorbay::log() const {
  std::ifstream in(xdg_ / "tutorbay.log", std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace lab::hub::testing
