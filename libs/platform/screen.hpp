#pragma once

// Pictures of the whole desktop. X11 (XShm, else XGetImage) here; GDI on
// Windows fills the same picture.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace lab::platform {

// The largest screen side a picture is made of, in pixels.
inline constexpr std::int64_t kMaxScreenSide = 16'384;

// The screen-size rule every grabber applies before it makes any buffer:
// each side 1 to 16,384; else the text "screen of {width}×{height}".
std::optional<std::string> check_screen_size(std::int64_t width, std::int64_t height);

// One picture of the desktop: `height` rows of `stride` bytes, top to
// bottom, each row starting with `width` pixels of 4 bytes: blue, green,
// red and one byte to ignore.
struct BgrxPicture {
  int width = 0;
  int height = 0;
  std::size_t stride = 0;
  std::span<const std::uint8_t> bytes;  // stride × height
};

// Takes pictures of the whole virtual desktop (every monitor) for one
// thread: make it on the thread that uses it. A failed picture is a text
// for the log and never ends the process; the next grab tries afresh.
class ScreenGrabber {
 public:
  virtual ~ScreenGrabber() = default;
  // The bytes stay valid until the next grab or the grabber's end.
  virtual std::expected<BgrxPicture, std::string> grab() = 0;
};

// The desktop's screen as a source of pictures.
class Screen {
 public:
  virtual ~Screen() = default;
  // The name of the way pictures are taken here ("import" on X11), or none
  // when no desktop can be pictured (the display cannot be opened).
  virtual std::optional<std::string> method() const = 0;
  // A grabber for the calling thread.
  virtual std::unique_ptr<ScreenGrabber> grabber() const = 0;
};

// The desktop of this session ($DISPLAY here).
std::shared_ptr<Screen> system_screen();

}  // namespace lab::platform
