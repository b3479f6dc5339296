#include "student/shell.hpp"

#include "base/log.hpp"

namespace lab::student {
namespace {

const log::Logger kLog{"pupilbay_lib::windows"};

std::string_view shown(Show show) {
  return show == Show::on ? "on" : "off";
}

}  // namespace

Result<> HeadlessShell::build_tray(const ViewState&) {
  return fail(Errc::not_found, "this pupilbay has no desktop");
}
void HeadlessShell::update_tray(const ViewState& view) {
  kLog.debug("tray: connected={} locked={}", view.connected, view.status.locked);
}
void HeadlessShell::lock_windows(Show show) {
  kLog.debug("lock windows: {}", shown(show));
}
void HeadlessShell::teacher_screen_window(Show show) {
  kLog.debug("teacher's screen window: {}", shown(show));
}
void HeadlessShell::power_warning(Show show) {
  kLog.debug("power warning: {}", shown(show));
}
void HeadlessShell::viewing_notice(Show show) {
  kLog.debug("viewing notice: {}", shown(show));
}
void HeadlessShell::keyboard_block(Show show) {
  kLog.debug("keyboard block: {}", shown(show));
}
void HeadlessShell::open_window(const AppWindow& window) {
  kLog.debug("window {} opened", window.label);
}
void HeadlessShell::close_window(std::string_view label) {
  kLog.debug("window {} closed", label);
}
Result<> HeadlessShell::emit(std::string_view event, std::string json) {
  kLog.debug("event {}: {} bytes", event, json.size());
  return {};
}

}  // namespace lab::student
