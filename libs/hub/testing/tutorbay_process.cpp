#include "hub/testing/tutorbay_process.hpp"

#include <signal.h>

#include <charconv>
#include <fstream>
#include <sstream>
#include <string_view>
#include <thread>
#include <utility>

#include "hub/testing/clients.hpp"

namespace lab::hub::testing {
namespace {

using namespace std::chrono_literals;

// The hub's line once both listeners are bound:
// "embedded hub bound console=127.0.0.1:40009 agents=127.0.0.1:46571".
constexpr std::string_view kBoundLine = "embedded hub bound console=";

// The port at the end of the address that starts at `from` and ends at the
// next space or line end.
std::optional<std::uint16_t> port_of_address(std::string_view text, std::size_t from) {
  const std::size_t end = text.find_first_of(" \n", from);
  const std::string_view address = text.substr(from, end == std::string_view::npos ? text.size() - from : end - from);
  const std::size_t colon = address.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::uint16_t port = 0;
  const auto digits = address.substr(colon + 1);
  const auto [rest, error] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
  if (error != std::errc{} || rest != digits.data() + digits.size() || port == 0) return std::nullopt;
  return port;
}

// The console and agent ports the hub's log says it bound.
std::optional<std::pair<std::uint16_t, std::uint16_t>> bound_ports(std::string_view log) {
  const std::size_t line = log.find(kBoundLine);
  if (line == std::string_view::npos) return std::nullopt;
  const std::size_t line_end = log.find('\n', line);
  if (line_end == std::string_view::npos) return std::nullopt;  // still being written
  const std::size_t console = line + kBoundLine.size();
  const std::size_t agents = log.find(" agents=", console);
  if (agents == std::string_view::npos || agents > line_end) return std::nullopt;
  auto console_port = port_of_address(log, console);
  auto agent_port = port_of_address(log, agents + std::string_view(" agents=").size());
  if (!console_port || !agent_port) return std::nullopt;
  return std::pair{*console_port, *agent_port};
}

}  // namespace

Tutorbay::Tutorbay(std::string program, TutorbayOptions options)
    : program_(std::move(program)), options_(std::move(options)) {
  if (options_.xdg) {
    xdg_ = *options_.xdg;
  } else {
    own_folder_ = std::make_unique<TempFolder>("tutorbay");
    xdg_ = own_folder_->path();
  }
  // The first start binds port 0 and reads the ports from the hub's log: a
  // port picked here and released before the hub binds it could be taken by
  // another test in between. Later starts reuse these ports.
  start();
  const auto end = std::chrono::steady_clock::now() + 30s;
  while (child_ && std::chrono::steady_clock::now() < end) {
    if (auto ports = bound_ports(log())) {
      console_port_ = ports->first;
      agent_port_ = ports->second;
      return;
    }
    if (child_->exited()) return;
    std::this_thread::sleep_for(5ms);
  }
}

void Tutorbay::start() {
  const std::string console_host = options_.console_on_any_address ? "[::]:" : "127.0.0.1:";
  std::map<std::string, std::string> env{{"XDG_DATA_HOME", xdg_.string()},
                                         {"LAB_HUB_BIND", console_host + std::to_string(console_port_)},
                                         {"LAB_AGENT_BIND", options_.agent_host + ":" + std::to_string(agent_port_)},
                                         {"LAB_REPORT_URL", "off"},
                                         // No test sends a real broadcast.
                                         {"LAB_WAKE_TARGET", "127.0.0.1:9"},
                                         {"LAB_LOG", "info"}};
  for (const auto& [key, value] : options_.env) env[key] = value;
  child_.reset();
  const std::string log_path = (xdg_ / "tutorbay.log").string();
  // Under a soft limit of open files the program starts from a shell that
  // sets it and then becomes the program (same process id).
  const bool limited = options_.open_files_soft_limit.has_value();
  const std::string script =
      limited ? "ulimit -Sn " + std::to_string(*options_.open_files_soft_limit) + " && exec \"$0\"" : "";
  auto started = limited ? ChildProcess::start("/bin/sh", env, log_path, {"-c", script, program_})
                         : ChildProcess::start(program_, env, log_path);
  if (started) child_.emplace(std::move(*started));
}

bool Tutorbay::ready(std::chrono::milliseconds limit) {
  if (!child_ || console_port_ == 0 || agent_port_ == 0) return false;
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (child_->exited()) {
      // Between a stop and this start an outgoing connection elsewhere can
      // hold one of the ports for a moment; try again while time is left.
      if (log().find("Address already in use") == std::string::npos) return false;
      std::this_thread::sleep_for(100ms);
      start();
      if (!child_) return false;
      continue;
    }
    if (bound_ports(log())) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      return wait_for_port(console_port_, left) && wait_for_port(agent_port_, left, options_.agent_host);
    }
    std::this_thread::sleep_for(5ms);
  }
  return false;
}

bool Tutorbay::serving(std::chrono::milliseconds limit) const {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    auto health = http_request("127.0.0.1", console_port_, "/health");
    if (health && health->status == 200) return true;
    std::this_thread::sleep_for(100ms);
  }
  return false;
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
