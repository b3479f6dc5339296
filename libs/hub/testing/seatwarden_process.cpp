#include "hub/testing/seatwarden_process.hpp"

#include <fstream>
#include <sstream>
#include <thread>

namespace lab::hub::testing {
namespace {

std::string read_all(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

Seatwarden::Seatwarden(std::string program, SeatwardenOptions options) : options_(std::move(options)) {
  if (options_.root) {
    root_ = *options_.root;
  } else {
    own_root_ = std::make_unique<TempFolder>("seatwarden-root");
    root_ = own_root_->path();
  }
  output_folder_ = std::make_unique<TempFolder>("seatwarden-output");
  std::map<std::string, std::string> env{{"LAB_AGENT_ROOT", root_.string()}, {"LAB_LOG", "info"}};
  if (options_.state_dir) env["LAB_STATE_DIR"] = options_.state_dir->string();
  for (const auto& [key, value] : options_.env) env[key] = value;
  if (auto started = ChildProcess::start(program, env, (output_folder_->path() / "out").string(), options_.arguments,
                                         (output_folder_->path() / "err").string())) {
    child_.emplace(std::move(*started));
  }
}

std::optional<int> Seatwarden::wait_exit(std::chrono::milliseconds limit) {
  if (!child_) return std::nullopt;
  return child_->wait_exit(limit);
}

void Seatwarden::signal(int number) {
  if (child_) child_->signal(number);
}

bool Seatwarden::exited() const {
  return !child_ || child_->exited();
}

bool Seatwarden::wait_for_log(const std::string& text, std::chrono::milliseconds limit) const {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (err().find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return err().find(text) != std::string::npos;
}

std::string Seatwarden::out() const {
  return read_all(output_folder_->path() / "out");
}

std::string Seatwarden::err() const {
  return read_all(output_folder_->path() / "err");
}

std::filesystem::path Seatwarden::state_dir() const {
  return options_.state_dir.value_or(root_ / "var/lib/ploven-lab/state");
}

}  // namespace lab::hub::testing
