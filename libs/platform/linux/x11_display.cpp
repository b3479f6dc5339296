#include "platform/linux/x11_display.hpp"

#include <array>
#include <atomic>
#include <mutex>

#include "base/log.hpp"
#include "platform/desktop.hpp"

namespace lab::platform::x11 {
namespace {

const log::Logger kLog{"lab_platform::x11"};

std::atomic<std::uint64_t> g_connections{0};

// The calling thread's connection; closed when the thread ends.
struct ThreadConnection {
  Connection connection;
  std::string name;
  bool lost = false;

  void close() {
    if (connection.display != nullptr) {
      // A lost connection only frees its memory here: Xlib skips the
      // goodbye to a server that is gone.
      ::XCloseDisplay(connection.display);
    }
    connection = {};
    lost = false;
  }
  ~ThreadConnection() { close(); }
};

thread_local ThreadConnection t_connection;
thread_local ErrorTrap* t_innermost_trap = nullptr;

int on_error(::Display* display, XErrorEvent* event) {
  if (!ErrorTrap::record(display, *event)) {
    // An error nobody waits for, such as one of a request whose answer
    // nobody reads, leaves the call that caused it in place.
    kLog.debug("X error {} of request {}.{} ignored", static_cast<int>(event->error_code),
               static_cast<int>(event->request_code), static_cast<int>(event->minor_code));
  }
  return 0;
}

// Xlib calls this first when a connection breaks; the default prints and,
// in older Xlib, ends the process.
int on_io_error(::Display*) {
  return 0;
}

// Called instead of exit() when a connection breaks: the connection is
// marked, and its calls return failures from now on.
void on_io_error_exit(::Display* display, void*) {
  if (t_connection.connection.display == display) t_connection.lost = true;
  kLog.debug("the connection to the X server was lost");
}

}  // namespace

void install_handlers() {
  static std::once_flag once;
  std::call_once(once, [] {
    ::XSetErrorHandler(&on_error);
    ::XSetIOErrorHandler(&on_io_error);
  });
}

const Connection* thread_connection(const std::string& name) {
  install_handlers();
  if (t_connection.connection.display != nullptr && (t_connection.lost || t_connection.name != name)) {
    t_connection.close();
  }
  if (t_connection.connection.display == nullptr) {
    ::Display* display = ::XOpenDisplay(name.empty() ? nullptr : name.c_str());
    if (display == nullptr) return nullptr;
    ::XSetIOErrorExitHandler(display, &on_io_error_exit, nullptr);
    t_connection.connection = Connection{.display = display, .id = ++g_connections};
    t_connection.name = name;
    t_connection.lost = false;
  }
  return &t_connection.connection;
}

const Connection* current_thread_connection() {
  return t_connection.connection.display != nullptr ? &t_connection.connection : nullptr;
}

bool thread_connection_lost() {
  return t_connection.lost;
}

void close_thread_connection() {
  t_connection.close();
}

ErrorTrap::ErrorTrap(::Display* display)
    : display_(display), first_serial_(::XNextRequest(display)), outer_(t_innermost_trap) {
  t_innermost_trap = this;
}

ErrorTrap::~ErrorTrap() {
  t_innermost_trap = outer_;
}

std::optional<XError> ErrorTrap::finish() {
  if (!t_connection.lost || t_connection.connection.display != display_) ::XSync(display_, False);
  return error_;
}

bool ErrorTrap::record(::Display* display, const XErrorEvent& event) {
  for (ErrorTrap* trap = t_innermost_trap; trap != nullptr; trap = trap->outer_) {
    if (trap->display_ != display || event.serial < trap->first_serial_) continue;
    if (!trap->error_) {
      trap->error_ =
          XError{.error_code = event.error_code, .request_code = event.request_code, .minor_code = event.minor_code};
    }
    return true;
  }
  return false;
}

std::string error_text(::Display* display, const XError& error) {
  std::array<char, 256> text{};
  ::XGetErrorText(display, error.error_code, text.data(), static_cast<int>(text.size()));
  return text.data();
}

}  // namespace lab::platform::x11

namespace lab::platform {

void prepare_desktop() {
  static std::once_flag once;
  std::call_once(once, [] {
    ::XInitThreads();
    x11::install_handlers();
  });
}

}  // namespace lab::platform
