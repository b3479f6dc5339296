#include "student/testing/recording_shell.hpp"

#include <chrono>

namespace lab::student::testing {
namespace {

std::string with(std::string_view call, Show show) {
  return std::string(call) + (show == Show::on ? " on" : " off");
}

}  // namespace

void RecordingShell::record(std::string call) {
  std::lock_guard lock(mutex_);
  calls_.push_back(std::move(call));
}

std::vector<std::string> RecordingShell::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

std::vector<RecordingShell::Emitted> RecordingShell::emitted(std::string_view event) const {
  std::lock_guard lock(mutex_);
  std::vector<Emitted> found;
  for (const auto& one : emitted_) {
    if (one.event == event) found.push_back(one);
  }
  return found;
}

std::vector<AppWindow> RecordingShell::windows() const {
  std::lock_guard lock(mutex_);
  return windows_;
}

void RecordingShell::clear() {
  std::lock_guard lock(mutex_);
  calls_.clear();
  emitted_.clear();
  windows_.clear();
}

Result<> RecordingShell::build_tray(const ViewState&) {
  record("build_tray");
  if (fail_tray_) return fail(Errc::io, "no status notifier here");
  return {};
}
void RecordingShell::update_tray(const ViewState&) {
  record("update_tray");
}
void RecordingShell::lock_windows(Show show) {
  record(with("lock_windows", show));
}
void RecordingShell::teacher_screen_window(Show show) {
  record(with("teacher_screen", show));
}
void RecordingShell::power_warning(Show show) {
  record(with("power_warning", show));
}
void RecordingShell::viewing_notice(Show show) {
  record(with("viewing_notice", show));
}
void RecordingShell::keyboard_block(Show show) {
  record(with("keyboard_block", show));
}
void RecordingShell::open_window(const AppWindow& window) {
  std::lock_guard lock(mutex_);
  calls_.push_back("open_window " + window.label);
  windows_.push_back(window);
}
void RecordingShell::close_window(std::string_view label) {
  record("close_window " + std::string(label));
}
Result<> RecordingShell::emit(std::string_view event, std::string json) {
  std::lock_guard lock(mutex_);
  calls_.push_back("emit " + std::string(event));
  if (fail_emits_) return fail(Errc::closed, "no web view");
  emitted_.push_back(Emitted{std::string(event), std::move(json)});
  return {};
}

void RecordingPictures::apply(std::optional<protocol::ThumbSettings> settings) {
  std::lock_guard lock(mutex_);
  applied_.push_back(settings);
}
std::vector<std::optional<protocol::ThumbSettings>> RecordingPictures::applied() const {
  std::lock_guard lock(mutex_);
  return applied_;
}

void RecordingInput::inject(std::vector<protocol::InputEvent> events, bool controlled) {
  std::lock_guard lock(mutex_);
  batches_.push_back(Batch{std::move(events), controlled});
}
std::vector<RecordingInput::Batch> RecordingInput::batches() const {
  std::lock_guard lock(mutex_);
  return batches_;
}

std::size_t RecordingSink::send(std::span<const platform::InputRecord> records) {
  std::lock_guard lock(mutex_);
  sends_.emplace_back(records.begin(), records.end());
  return records.size();
}
std::vector<std::vector<platform::InputRecord>> RecordingSink::sends() const {
  std::lock_guard lock(mutex_);
  return sends_;
}

Result<> ScriptedOpener::answer(std::string ask) {
  std::unique_lock lock(mutex_);
  asked_.push_back(std::move(ask));
  changed_.notify_all();
  changed_.wait(lock, [this] { return !hanging_; });
  if (error_) return fail(Errc::io, *error_);
  return {};
}
Result<> ScriptedOpener::open(const std::string& target) {
  return answer("open " + target);
}
Result<> ScriptedOpener::show_folder(const std::filesystem::path& folder) {
  return answer("show " + folder.string());
}
void ScriptedOpener::fail_with(std::string error) {
  std::lock_guard lock(mutex_);
  error_ = std::move(error);
}
void ScriptedOpener::hang() {
  std::lock_guard lock(mutex_);
  hanging_ = true;
}
void ScriptedOpener::let_go() {
  std::lock_guard lock(mutex_);
  hanging_ = false;
  changed_.notify_all();
}
std::vector<std::string> ScriptedOpener::asked() const {
  std::lock_guard lock(mutex_);
  return asked_;
}
bool ScriptedOpener::wait_for_asks(std::size_t count) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return asked_.size() >= count; });
}

Result<> FailingMark::mark(const std::filesystem::path&) {
  if (fail_) return fail(Errc::io, "no stream here");
  ++marked_;
  return {};
}

}  // namespace lab::student::testing
