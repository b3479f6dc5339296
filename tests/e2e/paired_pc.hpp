#pragma once

// The whole-system fixture of a real seatwarden paired with a real tutorbay
// on loopback: the hub set up with its first admin ("Ann", lab "Room 7"),
// whose console is signed in, and a PC paired under a LAB_AGENT_ROOT of the
// test's own. SetUp() starts the hub on the calling thread, so a fixture
// that calls it inside a network namespace has the hub there. run() starts
// the PC's normal run; command() gives it a teacher's command;
// device_event() waits for what the admin's console shows of it;
// recording_tool() puts a recording stand-in where the PC
// looks for a system tool.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <source_location>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>
#include <vector>

#include "base/files.hpp"
#include "base/temp_folder.hpp"
#include "hub/testing/console_client.hpp"
#include "hub/testing/seatwarden_process.hpp"
#include "hub/testing/tutorbay_process.hpp"
#include "platform/testing/recording_tool.hpp"
#include "protocol/actions.hpp"

namespace lab::e2e {

class PairedPc : public ::testing::Test {
 protected:
  void SetUp() override {
    hub_ = std::make_unique<hub::testing::Tutorbay>(TUTORBAY_PATH, hub_options());
    ASSERT_TRUE(hub_->ready()) << hub_->log();
    sign_in(/*first=*/true);
    ASSERT_TRUE(hub::testing::pair_seatwarden(SEATWARDEN_PATH, *admin_, hub_address(), root_.path()).has_value());
    auto id = files::read_file(state() / "device-id");
    ASSERT_TRUE(id.has_value());
    device_id_ = *id;
    admin_->drain();
  }

  void sign_in(bool first) {
    admin_ = hub::testing::ConsoleClient::connect("127.0.0.1", hub_->console_port());
    ASSERT_TRUE(admin_);
    auto signed_in = first ? admin_->setup("Ann", "246810", "Room 7") : admin_->login("Ann", "246810");
    ASSERT_TRUE(signed_in && signed_in->ok) << hub_->log();
    admin_->drain();
  }

  // How the hub is started; a fixture may bind its agent port elsewhere.
  virtual hub::testing::TutorbayOptions hub_options() const { return {}; }
  std::string hub_address() const { return hub_->agent_host() + ":" + std::to_string(hub_->agent_port()); }
  std::filesystem::path state() const { return root_.path() / "var/lib/ploven-lab/state"; }
  std::filesystem::path socket() const { return root_.path() / "run/ploven-lab/session.sock"; }

  // The PC's normal run, with a heartbeat of 1 s and `more` arguments.
  std::unique_ptr<hub::testing::Seatwarden> run(std::vector<std::string> more = {}) {
    auto arguments = hub::testing::normal_run_arguments(hub_address(), 1);
    arguments.insert(arguments.end(), more.begin(), more.end());
    return std::make_unique<hub::testing::Seatwarden>(
        SEATWARDEN_PATH, hub::testing::SeatwardenOptions{.arguments = std::move(arguments), .root = root_.path()});
  }

  // The next `device` event of this PC that `wanted` accepts, within `limit`.
  std::optional<protocol::DeviceView> device_event(const std::function<bool(const protocol::DeviceView&)>& wanted,
                                                   std::chrono::milliseconds limit = std::chrono::seconds(15)) {
    return admin_->device_event(device_id_, wanted, limit);
  }

  // A teacher's command to this PC: the failures' texts of its result
  // (empty when it was done); none when no result came. The result must
  // name the action and, unless the hub refused the whole request, count
  // the PC once: in `ok` when it was done, as a failure of this PC
  // otherwise; a miscount fails the test at the caller's line.
  std::optional<std::vector<std::string>> command(protocol::Action action,
                                                  std::source_location from = std::source_location::current()) {
    const ::testing::ScopedTrace trace(from.file_name(), static_cast<int>(from.line()), "the PC's command");
    const std::string name(protocol::action_name(action));
    auto answer = admin_->request(protocol::msg::Command{
        .request_id = admin_->request_id(), .targets = {device_id_}, .action = std::move(action)});
    if (!answer || !std::holds_alternative<protocol::ev::CommandResult>(*answer)) return std::nullopt;
    const auto& result = std::get<protocol::ev::CommandResult>(*answer).result;
    EXPECT_EQ(result.action, name);
    // The hub refuses a request it cannot send (device "*") before any PC
    // counts.
    const bool refused_by_hub = result.failed.size() == 1 && result.failed.front().device_id == "*";
    EXPECT_EQ(result.sent, refused_by_hub ? 0u : 1u);
    EXPECT_EQ(result.ok, result.failed.empty() ? 1u : 0u);
    std::vector<std::string> failed;
    for (const auto& failure : result.failed) {
      if (!refused_by_hub) EXPECT_EQ(failure.device_id, device_id_);
      failed.push_back(failure.error);
    }
    return failed;
  }

  // The PC's hosts file, and its first bytes written (the folder made)
  // before the PC starts.
  std::filesystem::path hosts() const { return root_.path() / "etc/hosts"; }
  [[nodiscard]] bool write_hosts(std::string_view bytes) const {
    std::error_code error;
    std::filesystem::create_directories(hosts().parent_path(), error);
    return !error && files::replace_file(hosts(), bytes, files::kReadableByAll).has_value();
  }

  // A recording stand-in for the system tool at <root>/<path>, such as
  // "usr/bin/systemctl".
  platform::testing::RecordingTool recording_tool(const std::string& path) const {
    return platform::testing::RecordingTool(root_.path() / path);
  }

  std::unique_ptr<hub::testing::Tutorbay> hub_;
  std::unique_ptr<hub::testing::ConsoleClient> admin_;
  TempFolder root_{"seatwarden-pc"};
  std::string device_id_;
};

}  // namespace lab::e2e
