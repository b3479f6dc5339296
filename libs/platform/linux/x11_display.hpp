#pragma once

// X11 connections, one per thread, and Xlib's errors as values.
//
// Xlib ends the process on an X error or a lost server unless told
// otherwise. The handlers installed here record an error for the call that
// caused it (see ErrorTrap) and mark a lost connection, whose calls then
// fail at once; the next thread_connection() opens a new one. No
// connection is shared between threads: each thread that talks to X gets
// its own, and only that thread may use it.

#include <X11/Xlib.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/screen.hpp"

namespace lab::platform::x11 {

// Installs the process-wide error and I/O error handlers; once, any thread.
// thread_connection() calls it, so it only needs calling early by programs
// that also open displays elsewhere.
void install_handlers();

// One connection of the calling thread.
struct Connection {
  ::Display* display = nullptr;
  // Unique in the process: a new number means a new connection, so state
  // kept on the server for the old one (a shared segment) is gone.
  std::uint64_t id = 0;
};

// The calling thread's connection to the display `name` ("" for $DISPLAY),
// opened on first use, after a loss and when another name is asked for;
// nullptr when the display cannot be opened. Valid until the next call of
// thread_connection() or close_thread_connection() on this thread, or the
// thread's end.
const Connection* thread_connection(const std::string& name = "");

// The calling thread's connection as it is, without opening one; nullptr
// when it has none.
const Connection* current_thread_connection();

// True when the calling thread's connection was lost since it was opened;
// every call on it fails from then on.
bool thread_connection_lost();

// Closes the calling thread's connection, if any.
void close_thread_connection();

// An X error as the server reported it.
struct XError {
  int error_code = 0;
  int request_code = 0;
  int minor_code = 0;
};

// Catches the errors of the requests made on `display` between its making
// and finish(): the first one is kept, none reaches the process-wide
// handler's default (which would end the process). Only on the display's
// own thread; traps nest.
class ErrorTrap {
 public:
  explicit ErrorTrap(::Display* display);
  ~ErrorTrap();
  ErrorTrap(const ErrorTrap&) = delete;
  ErrorTrap& operator=(const ErrorTrap&) = delete;

  // Waits until the server has answered every request so far (XSync), then
  // gives the first error they caused. A lost connection gives no error
  // here: ask thread_connection_lost().
  std::optional<XError> finish();

  // Called by the process-wide handler.
  static bool record(::Display* display, const XErrorEvent& event);

 private:
  ::Display* display_;
  unsigned long first_serial_;
  std::optional<XError> error_;
  ErrorTrap* outer_;
};

// The server's text for an error ("BadAccess (attempt to access private
// resource denied)").
std::string error_text(::Display* display, const XError& error);

// The screen of the display `name` ("" for $DISPLAY); system_screen() is
// this one for $DISPLAY.
std::shared_ptr<Screen> screen(std::string name);

}  // namespace lab::platform::x11
