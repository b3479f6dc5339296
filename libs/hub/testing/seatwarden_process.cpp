#include "hub/testing/seatwarden_process.hpp"

#include <algorithm>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "hub/testing/console_client.hpp"
#include "platform/host.hpp"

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

namespace {

namespace pr = protocol;

// The next pairing view the admin's console shows that `wanted` accepts.
std::optional<pr::PairingView> pairing_event(ConsoleClient& admin,
                                             const std::function<bool(const pr::PairingView&)>& wanted) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < until) {
    auto event = admin.next(std::chrono::milliseconds(100));
    if (!event) continue;
    if (auto* pairing = std::get_if<pr::ev::Pairing>(&*event); pairing && wanted(pairing->pairing)) {
      return pairing->pairing;
    }
  }
  return std::nullopt;
}

}  // namespace

Result<> pair_seatwarden(const std::string& program, ConsoleClient& admin, const std::string& hub_address,
                         const std::filesystem::path& root) {
  auto opening = admin.request_done(pr::msg::OpenPairing{.request_id = admin.request_id()});
  if (!opening || !opening->ok) return fail(Errc::refused, "the pairing window did not open");
  auto window = pairing_event(admin, [](const pr::PairingView& view) { return view.code.has_value(); });
  if (!window || !window->code) return fail(Errc::timeout, "no pairing code");
  Seatwarden pairing(program, {.arguments = {"pair", *window->code, "--hub", hub_address}, .root = root});
  const auto host = platform::host_name().value_or("unknown");
  auto listed = pairing_event(admin, [&](const pr::PairingView& view) {
    return std::ranges::any_of(view.waiting, [&](const auto& pc) { return pc.hostname == host; });
  });
  if (!listed) return fail(Errc::timeout, "the PC was never listed as waiting: " + pairing.err());
  const auto id = std::ranges::find(listed->waiting, host, &pr::PairingRequestView::hostname)->id;
  auto approved = admin.request_done(pr::msg::ApprovePairing{.request_id = admin.request_id(), .pairing_id = id});
  if (!approved || !approved->ok) return fail(Errc::refused, "the approval was refused");
  if (pairing.wait_exit() != 0) return fail(Errc::internal, "seatwarden pair failed: " + pairing.err());
  return {};
}

std::vector<std::string> normal_run_arguments(const std::string& hub_address, unsigned heartbeat_secs) {
  return {"--hub", hub_address, "--heartbeat-secs", std::to_string(heartbeat_secs)};
}

}  // namespace lab::hub::testing
