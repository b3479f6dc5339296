#include "platform/testing/x11_probe.hpp"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <poll.h>

#include <array>
#include <utility>

#include "platform/desktop.hpp"

namespace lab::platform::testing {
namespace {

::Display* as_display(void* display) {
  return static_cast<::Display*>(display);
}

}  // namespace

Result<XProbe> XProbe::open(const std::string& display) {
  // Xlib's default handler of a broken connection ends the process.
  prepare_desktop();
  ::Display* opened = ::XOpenDisplay(display.c_str());
  if (opened == nullptr) return fail(Errc::not_found, "cannot open the display " + display);
  // A probe may outlive its server (a test that stops it): its next call
  // fails, the process goes on.
  ::XSetIOErrorExitHandler(
      opened, [](::Display*, void*) {}, nullptr);
  return XProbe(opened);
}

XProbe::XProbe(XProbe&& other) noexcept
    : display_(std::exchange(other.display_, nullptr)),
      window_(std::exchange(other.window_, 0)),
      caught_(std::move(other.caught_)) {}

XProbe::~XProbe() {
  if (display_ != nullptr) ::XCloseDisplay(as_display(display_));
}

XProbe::Pointer XProbe::pointer() const {
  ::Display* display = as_display(display_);
  ::Window root = 0, child = 0;
  int root_x = 0, root_y = 0, window_x = 0, window_y = 0;
  unsigned mask = 0;
  ::XQueryPointer(display, DefaultRootWindow(display), &root, &child, &root_x, &root_y, &window_x, &window_y, &mask);
  Pointer pointer{.x = root_x, .y = root_y, .buttons = {}};
  constexpr std::array<unsigned, 5> kMasks = {Button1Mask, Button2Mask, Button3Mask, Button4Mask, Button5Mask};
  for (unsigned i = 0; i < kMasks.size(); ++i) {
    if ((mask & kMasks[i]) != 0) pointer.buttons.insert(i + 1);
  }
  return pointer;
}

std::set<unsigned> XProbe::keys_down() const {
  std::array<char, 32> keys{};
  ::XQueryKeymap(as_display(display_), keys.data());
  std::set<unsigned> down;
  for (unsigned keycode = 0; keycode < 256; ++keycode) {
    if ((static_cast<unsigned char>(keys[keycode / 8]) & (1u << (keycode % 8))) != 0) down.insert(keycode);
  }
  return down;
}

std::string XProbe::keysym(unsigned keycode) const {
  const ::KeySym sym = ::XkbKeycodeToKeysym(as_display(display_), static_cast<::KeyCode>(keycode), 0, 0);
  const char* name = sym == NoSymbol ? nullptr : ::XKeysymToString(sym);
  return name != nullptr ? name : "";
}

void XProbe::catch_buttons() {
  ::Display* display = as_display(display_);
  const int screen = DefaultScreen(display);
  ::XSetWindowAttributes attributes{};
  attributes.event_mask = ButtonPressMask | StructureNotifyMask;
  attributes.override_redirect = True;
  window_ =
      ::XCreateWindow(display, RootWindow(display, screen), 0, 0, static_cast<unsigned>(DisplayWidth(display, screen)),
                      static_cast<unsigned>(DisplayHeight(display, screen)), 0, CopyFromParent, InputOnly,
                      CopyFromParent, CWEventMask | CWOverrideRedirect, &attributes);
  ::XMapRaised(display, window_);
  // Presses count only once the window is on the screen.
  for (;;) {
    ::XEvent event;
    ::XNextEvent(display, &event);
    if (event.type == MapNotify && event.xmap.window == window_) break;
  }
}

std::vector<unsigned> XProbe::caught_buttons(std::size_t count, std::chrono::milliseconds limit) const {
  ::Display* display = as_display(display_);
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    while (::XPending(display) > 0) {
      ::XEvent event;
      ::XNextEvent(display, &event);
      if (event.type == ButtonPress && event.xbutton.window == window_) caught_.push_back(event.xbutton.button);
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (caught_.size() >= count || left.count() <= 0) return caught_;
    pollfd readable{.fd = ConnectionNumber(display), .events = POLLIN, .revents = 0};
    ::poll(&readable, 1, static_cast<int>(left.count()));
  }
}

}  // namespace lab::platform::testing
