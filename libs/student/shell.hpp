#pragma once

// What the student app asks of the desktop and of the parts that come with
// it: the shell (tray, windows, keyboard block, events to the web views),
// screen pictures and the teacher's input. Any thread may call them; calls
// from one caller keep their order (the desktop's shell moves them to its
// own thread).

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "protocol/actions.hpp"
#include "protocol/hub_message.hpp"
#include "student/app_state.hpp"

namespace lab::student {

enum class Show : std::uint8_t { off, on };

// An app window: its label picks the web UI's screen.
struct AppWindow {
  std::string label;
  std::string title;
  int width = 0;
  int height = 0;
  bool operator==(const AppWindow&) const = default;
};

class Shell {
 public:
  virtual ~Shell() = default;
  // Builds the tray icon for `view`; an error when it cannot be shown.
  [[nodiscard]] virtual Result<> build_tray(const ViewState& view) = 0;
  virtual void update_tray(const ViewState& view) = 0;
  // The lock windows on every monitor.
  virtual void lock_windows(Show show) = 0;
  // The window "present" with the teacher's screen.
  virtual void teacher_screen_window(Show show) = 0;
  // The window "power".
  virtual void power_warning(Show show) = 0;
  // The window "viewing": the teacher sees this screen.
  virtual void viewing_notice(Show show) = 0;
  virtual void keyboard_block(Show show) = 0;
  // Opens the window, or brings it forward when it is open.
  virtual void open_window(const AppWindow& window) = 0;
  // Closes the window with that label when it is open; failures are the
  // shell's to ignore.
  virtual void close_window(std::string_view label) = 0;
  // Sends an event to every web view.
  [[nodiscard]] virtual Result<> emit(std::string_view event, std::string json) = 0;
};

// Screen pictures for the teacher's thumbnails.
class Pictures {
 public:
  virtual ~Pictures() = default;
  // The capture method's name, decided once; none when there is no way to
  // take pictures here.
  virtual std::optional<std::string> method() const = 0;
  // Starts, changes or (none) stops the pictures.
  virtual void apply(std::optional<protocol::ThumbSettings> settings) = 0;
};

// The teacher's keyboard and mouse.
class RemoteInput {
 public:
  virtual ~RemoteInput() = default;
  // One batch, with whether the view says the PC is controlled.
  virtual void inject(std::vector<protocol::InputEvent> events, bool controlled) = 0;
  // Lets go of every key and button the teacher holds.
  virtual void release_held() = 0;
};

// The shell of the headless app: no tray, no windows; each change is a
// DEBUG line (pupilbay_lib::windows).
class HeadlessShell final : public Shell {
 public:
  Result<> build_tray(const ViewState& view) override;
  void update_tray(const ViewState& view) override;
  void lock_windows(Show show) override;
  void teacher_screen_window(Show show) override;
  void power_warning(Show show) override;
  void viewing_notice(Show show) override;
  void keyboard_block(Show show) override;
  void open_window(const AppWindow& window) override;
  void close_window(std::string_view label) override;
  Result<> emit(std::string_view event, std::string json) override;
};

// No picture method; settings are ignored.
class NoPictures final : public Pictures {
 public:
  std::optional<std::string> method() const override { return std::nullopt; }
  void apply(std::optional<protocol::ThumbSettings>) override {}
};

// Drops every batch; nothing is ever held.
class DroppedInput final : public RemoteInput {
 public:
  void inject(std::vector<protocol::InputEvent>, bool) override {}
  void release_held() override {}
};

}  // namespace lab::student
