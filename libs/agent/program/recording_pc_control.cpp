#include "agent/program/recording_pc_control.hpp"

#include <fmt/format.h>

namespace lab::agent::program {

namespace asio = boost::asio;
namespace am = protocol::agent_message;

namespace {

constexpr std::string_view kNoCommands = "this PC cannot carry out teacher commands yet";
constexpr std::string_view kNoFiles = "this PC cannot receive files yet";

}  // namespace

void RecordingPcControl::record(std::string name, std::string detail) {
  std::lock_guard lock(mutex_);
  calls_.push_back({std::move(name), std::move(detail)});
}

std::vector<RecordingPcControl::Call> RecordingPcControl::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

std::vector<std::string> RecordingPcControl::details(std::string_view name) const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> found;
  for (const auto& call : calls_) {
    if (call.name == name) found.push_back(call.detail);
  }
  return found;
}

std::vector<std::int64_t> RecordingPcControl::command_offsets() const {
  std::lock_guard lock(mutex_);
  return offsets_;
}

void RecordingPcControl::set_status_lab(std::optional<std::string> lab) {
  record("set_status_lab", lab.value_or("none"));
}

void RecordingPcControl::set_status_presenting(std::optional<protocol::PresentMode> mode) {
  std::string detail = "none";
  if (mode) detail = *mode == protocol::PresentMode::full_screen ? "full_screen" : "window";
  record("set_status_presenting", detail);
}

void RecordingPcControl::set_status_hand(const link::Hand& hand) {
  record("set_status_hand", hand.raised ? "raised " + hand.note.value_or("") : "lowered");
}

void RecordingPcControl::forward_input_to_app(std::vector<protocol::InputEvent> events) {
  record("forward_input_to_app", std::to_string(events.size()));
}

void RecordingPcControl::send_slide_to_apps(std::string frame) {
  record("send_slide_to_apps", std::to_string(frame.size()));
}

std::optional<link::AppPicture> RecordingPcControl::latest_app_picture() {
  record("latest_app_picture");
  if (!script_.picture) return std::nullopt;
  return script_.picture();
}

std::optional<std::string> RecordingPcControl::check_picture(const link::AppPicture& picture) {
  record("check_picture", std::to_string(picture.bytes.size()));
  return script_.picture_refusal;
}

void RecordingPcControl::apply_watch(link::HubLink& link, std::optional<protocol::ThumbSettings> thumbnails, bool live,
                                     bool control) {
  record("apply_watch",
         fmt::format("{} {} {}", thumbnails ? std::to_string(thumbnails->every_ms) : "none", live, control));
  link::set_watch(link, thumbnails, live, control);
}

asio::awaitable<std::vector<protocol::AgentMessage>> RecordingPcControl::execute_command(link::HubLink& link,
                                                                                         protocol::Command command) {
  record("execute_command", command.id);
  {
    std::lock_guard lock(mutex_);
    offsets_.push_back(link.clock_offset_ms);
  }
  if (script_.command) co_return script_.command(command);
  std::vector<protocol::AgentMessage> answers;
  answers.emplace_back(am::Ack{.ack = {.command_id = command.id, .ok = false, .error = std::string(kNoCommands)}});
  answers.emplace_back(am::State{.state = build_agent_state()});
  co_return answers;
}

protocol::AgentState RecordingPcControl::build_agent_state() {
  record("build_agent_state");
  if (script_.state) return script_.state();
  return protocol::AgentState{};
}

asio::awaitable<void> RecordingPcControl::allow_new_hub_address(std::optional<asio::ip::address> hub) {
  record("allow_new_hub_address", hub ? hub->to_string() : "none");
  co_return;
}

asio::awaitable<std::optional<am::FilesStatus>> RecordingPcControl::handle_files_command(
    link::HubLink& link, protocol::hub_message::Files files) {
  record("handle_files_command", files.share_id);
  if (script_.file_shares) {
    auto handling = script_.file_shares->handle_files_command(link, std::move(files));
    co_return co_await std::move(handling);
  }
  co_return am::FilesStatus{
      .share_id = files.share_id, .status = protocol::DeliveryStatus::failed, .error = std::string(kNoFiles)};
}

std::optional<am::FilesStatus> RecordingPcControl::offer_fetched_share(std::string share_id, link::FetchedFiles files) {
  record("offer_fetched_share", share_id);
  if (script_.file_shares) return script_.file_shares->offer_fetched_share(std::move(share_id), std::move(files));
  return am::FilesStatus{
      .share_id = std::move(share_id), .status = protocol::DeliveryStatus::failed, .error = std::string(kNoFiles)};
}

}  // namespace lab::agent::program
