#pragma once

// A test's own look at an X display, on a connection of its own: where the
// pointer is and which buttons are down, which keys are down, the server's
// keymap, and a window over the whole screen that catches button presses
// (the wheel's clicks among them). One thread at a time.

#include <chrono>
#include <set>
#include <string>
#include <vector>

#include "base/error.hpp"

namespace lab::platform::testing {

class XProbe {
 public:
  [[nodiscard]] static Result<XProbe> open(const std::string& display);
  XProbe(XProbe&& other) noexcept;
  XProbe& operator=(XProbe&&) = delete;
  ~XProbe();

  struct Pointer {
    int x = 0;
    int y = 0;
    std::set<unsigned> buttons;  // 1 to 5, from the pointer's button mask
    bool operator==(const Pointer&) const = default;
  };
  Pointer pointer() const;

  // The keycodes that are down now (XQueryKeymap).
  std::set<unsigned> keys_down() const;

  // The name of the first keysym of `keycode` in the server's keymap ("a",
  // "Left", "KP_Enter"), or "" when it has none.
  std::string keysym(unsigned keycode) const;

  // Maps the catching window; presses from then on are kept.
  void catch_buttons();
  // The buttons pressed on the window so far, oldest first; waits up to
  // `limit` for at least `count`.
  std::vector<unsigned> caught_buttons(std::size_t count, std::chrono::milliseconds limit) const;

 private:
  explicit XProbe(void* display) : display_(display) {}
  void* display_;  // ::Display*
  unsigned long window_ = 0;
  mutable std::vector<unsigned> caught_;
};

}  // namespace lab::platform::testing
