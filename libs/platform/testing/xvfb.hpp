#pragma once

// An Xvfb server for tests: started on a free display number of its own, ready when
// start() returns, stopped at the end. Tests skip only when Xvfb is not
// installed (scripts/bootstrap installs it, so CI never skips).

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "base/error.hpp"

namespace lab::platform::testing {

// A colour as 0xRRGGBB.
using Rgb = std::uint32_t;

class Xvfb {
 public:
  struct Options {
    int width = 1920;
    int height = 1080;
    int depth = 24;
    bool shared_memory = true;  // false: without the MIT-SHM extension
  };

  // Why Xvfb cannot run here (not installed), or none.
  static std::optional<std::string> unavailable();

  // Starts `Xvfb -displayfd … -screen 0 {width}x{height}x{depth} -nolisten
  // tcp -noreset` (and `-extension MIT-SHM` without shared memory) and waits
  // until it takes connections.
  [[nodiscard]] static Result<Xvfb> start(Options options);
  [[nodiscard]] static Result<Xvfb> start() { return start(Options{}); }

  Xvfb(Xvfb&& other) noexcept;
  Xvfb& operator=(Xvfb&& other) noexcept;
  ~Xvfb();

  // ":N", for DISPLAY and XOpenDisplay.
  const std::string& display() const { return display_; }
  const Options& options() const { return options_; }
  bool running() const { return pid_ > 0; }

  // Ends the server and waits for it (as a crash or a logout would end a
  // desktop). Idempotent.
  void stop();
  // Starts the server again on the same display number, blank.
  [[nodiscard]] Result<> restart();

  // Fills a rectangle of the root window (depth 24 and 32) and waits until
  // the server has drawn it.
  void fill(int x, int y, int width, int height, Rgb colour) const;
  // The test pattern: four quadrants (red, green, blue, white, clockwise
  // from the top left) and a one-pixel yellow row across the middle.
  void draw_quadrants() const;
  static constexpr Rgb kTopLeft = 0xff0000, kTopRight = 0x00ff00, kBottomRight = 0x0000ff, kBottomLeft = 0xffffff,
                       kLine = 0xffff00;
  // What draw_quadrants() puts at (x, y).
  Rgb quadrant_colour(int x, int y) const;

 private:
  Xvfb(Options options, std::string display, int pid) : options_(options), display_(std::move(display)), pid_(pid) {}
  [[nodiscard]] static Result<int> launch(const Options& options, std::optional<int> number, int& ready_number);

  Options options_;
  std::string display_;
  int pid_ = 0;
};

}  // namespace lab::platform::testing
