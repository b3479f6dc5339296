#pragma once

// The hub link's PC control until PC control is built: records every call
// with its arguments and answers from a script. Its default answers refuse
// commands and files and never give an app picture; seatwarden uses them.
// Thread-safe.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "agent/link/pc_control.hpp"
#include "agent/pc/shares.hpp"

namespace lab::agent::program {

class RecordingPcControl final : public link::PcControl {
 public:
  struct Script {
    // The state report; the default says nothing is known.
    std::function<protocol::AgentState()> state;
    // The answers to a command; none: the refusal and a state report.
    std::function<std::vector<protocol::AgentMessage>(const protocol::Command&)> command;
    // The newest app picture; none: never one.
    std::function<std::optional<link::AppPicture>()> picture;
    // The picture check's refusal; none: every picture passes.
    std::optional<std::string> picture_refusal;
    // Given: file offers and fetched shares are handed to it (the calls are
    // still recorded); none: every offer is refused.
    std::shared_ptr<pc::FileShares> file_shares;
  };

  RecordingPcControl() = default;
  explicit RecordingPcControl(Script script) : script_(std::move(script)) {}

  // One recorded call: its name and its arguments as text.
  struct Call {
    std::string name;
    std::string detail;
  };
  std::vector<Call> calls() const;
  // The details of the calls named `name`, in order.
  std::vector<std::string> details(std::string_view name) const;
  // The clock offset the link had at each execute_command.
  std::vector<std::int64_t> command_offsets() const;

  void set_status_lab(std::optional<std::string> lab) override;
  void set_status_presenting(std::optional<protocol::PresentMode> mode) override;
  void set_status_hand(const link::Hand& hand) override;
  void forward_input_to_app(std::vector<protocol::InputEvent> events) override;
  void send_slide_to_apps(std::string frame) override;
  std::optional<link::AppPicture> latest_app_picture() override;
  std::optional<std::string> check_picture(const link::AppPicture& picture) override;
  void apply_watch(link::HubLink& link, std::optional<protocol::ThumbSettings> thumbnails, bool live,
                   bool control) override;
  boost::asio::awaitable<std::vector<protocol::AgentMessage>> execute_command(link::HubLink& link,
                                                                              protocol::Command command) override;
  protocol::AgentState build_agent_state() override;
  boost::asio::awaitable<void> allow_new_hub_address(std::optional<boost::asio::ip::address> hub) override;
  boost::asio::awaitable<std::optional<protocol::agent_message::FilesStatus>> handle_files_command(
      link::HubLink& link, protocol::hub_message::Files files) override;
  std::optional<protocol::agent_message::FilesStatus> offer_fetched_share(std::string share_id,
                                                                          link::FetchedFiles files) override;

 private:
  void record(std::string name, std::string detail = {});

  Script script_;
  mutable std::mutex mutex_;
  std::vector<Call> calls_;            // under mutex_
  std::vector<std::int64_t> offsets_;  // under mutex_
};

}  // namespace lab::agent::program
