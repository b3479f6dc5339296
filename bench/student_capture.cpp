// What one screen thumbnail costs the student app: on an Xvfb screen of
// 1920 × 1080 showing a desktop-like picture (window panels, text, a
// photo-like area), the medians of the grab alone, the grab plus the
// thumbnail at width 1280 up to the whole 'P' frame, and the thumbnail at
// width 480 from a grabbed screen (conversion, reduction, JPEG, check). The
// same on seeded noise is reported beside. One thread, as the capture
// thread runs.
//
//   lab_bench_student_capture [--pictures 100]

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "base/clock.hpp"
#include "platform/desktop.hpp"
#include "platform/linux/x11_display.hpp"
#include "platform/testing/xvfb.hpp"
#include "protocol/picture_frame.hpp"
#include "protocol/session_frame.hpp"
#include "student/thumbnail.hpp"

namespace {

using lab::platform::testing::Xvfb;
using Clock = std::chrono::steady_clock;

constexpr int kWidth = 1920, kHeight = 1080;

double median_ms(int runs, const std::function<bool()>& body) {
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    const auto start = Clock::now();
    if (!body()) return -1;
    times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

void report(const char* name, double median, double target) {
  if (median < 0) {
    std::printf("%-52s failed\n", name);
  } else if (target > 0) {
    std::printf("%-52s median %7.2f ms  target <= %5.1f ms  %s\n", name, median, target,
                median <= target ? "PASS" : "FAIL");
  } else {
    std::printf("%-52s median %7.2f ms  (reported)\n", name, median);
  }
}

// Puts `pixels` (0xRRGGBB each, row by row) on the root at (x, y).
void put_pixels(::Display* display, int x, int y, int width, int height, std::vector<std::uint32_t> pixels) {
  const int screen = DefaultScreen(display);
  ::XImage* image = ::XCreateImage(display, DefaultVisual(display, screen), DefaultDepth(display, screen), ZPixmap, 0,
                                   reinterpret_cast<char*>(pixels.data()), width, height, 32, width * 4);
  ::GC gc = ::XCreateGC(display, DefaultRootWindow(display), 0, nullptr);
  ::XPutImage(display, DefaultRootWindow(display), gc, image, 0, 0, x, y, width, height);
  ::XFreeGC(display, gc);
  image->data = nullptr;  // the vector owns the pixels
  XDestroyImage(image);
  ::XSync(display, False);
}

void draw_desktop(::Display* display) {
  const ::Window root = DefaultRootWindow(display);
  ::GC gc = ::XCreateGC(display, root, 0, nullptr);
  const auto fill = [&](int x, int y, int w, int h, unsigned long colour) {
    ::XSetForeground(display, gc, colour);
    ::XFillRectangle(display, root, gc, x, y, w, h);
  };
  fill(0, 0, kWidth, kHeight, 0x2d5f8b);        // wallpaper
  fill(0, kHeight - 40, kWidth, 40, 0x1e1e1e);  // task bar
  for (int i = 0; i < 8; ++i) fill(8 + i * 48, kHeight - 34, 36, 28, 0x3c78c8 + i * 0x080808);
  struct Panel {
    int x, y, w, h;
  };
  for (const Panel& panel : {Panel{60, 50, 900, 640}, Panel{700, 220, 1000, 700}}) {
    fill(panel.x, panel.y, panel.w, panel.h, 0xf4f4f4);
    fill(panel.x, panel.y, panel.w, 30, 0xdadada);
    fill(panel.x + panel.w - 30, panel.y + 6, 18, 18, 0xd04040);
    ::XSetForeground(display, gc, 0x202020);
    for (int line = 0; line < (panel.h - 60) / 18; ++line) {
      const std::string text = "The quick brown fox jumps over the lazy dog 0123456789 (" + std::to_string(line) + ")";
      ::XDrawString(display, root, gc, panel.x + 16, panel.y + 54 + line * 18, text.c_str(),
                    static_cast<int>(text.size()));
    }
  }
  ::XFreeGC(display, gc);
  ::XSync(display, False);
  // A photo-like area: smooth colour fields with fine grain.
  constexpr int kPhotoWidth = 640, kPhotoHeight = 400;
  std::vector<std::uint32_t> photo(kPhotoWidth * kPhotoHeight);
  std::mt19937 random(5);
  for (int y = 0; y < kPhotoHeight; ++y) {
    for (int x = 0; x < kPhotoWidth; ++x) {
      const double u = x / double(kPhotoWidth), v = y / double(kPhotoHeight);
      const int grain = static_cast<int>(random() % 13) - 6;
      const auto channel = [&](double value) {
        return static_cast<std::uint32_t>(std::clamp(static_cast<int>(value) + grain, 0, 255));
      };
      photo[y * kPhotoWidth + x] = channel(120 + 100 * std::sin(u * 6 + v * 2)) << 16 |
                                   channel(140 + 80 * std::cos(v * 5 - u)) << 8 |
                                   channel(90 + 60 * std::sin(u * v * 9));
    }
  }
  put_pixels(display, 1200, 80, kPhotoWidth, kPhotoHeight, std::move(photo));
}

void draw_noise(::Display* display) {
  std::vector<std::uint32_t> noise(std::size_t{kWidth} * kHeight);
  std::mt19937 random(17);
  for (auto& pixel : noise) pixel = random() & 0xffffff;
  put_pixels(display, 0, 0, kWidth, kHeight, std::move(noise));
}

void measure(const char* screen_name, lab::platform::ScreenGrabber& grabber, int runs, bool with_targets) {
  const lab::Clock& clock = lab::SystemClock::instance();
  const auto name = [&](const char* measure) { return std::string(measure) + " (" + screen_name + ")"; };
  report(name("grab alone").c_str(), median_ms(runs, [&] { return grabber.grab().has_value(); }), 0);
  report(
      name("grab + make_thumbnail 1280, up to the frame").c_str(),
      median_ms(
          runs,
          [&] {
            auto grabbed = grabber.grab();
            if (!grabbed) return false;
            auto thumbnail = lab::student::make_thumbnail_from_grab(*grabbed, 1280, clock);
            if (!thumbnail) return false;
            const std::string payload = lab::protocol::write_thumbnail_frame(thumbnail->view());
            return lab::protocol::encode_session_frame(lab::protocol::SessionFrameKind::picture, payload).has_value();
          }),
      with_targets ? 15.0 : 0);
  auto grabbed = grabber.grab();
  if (!grabbed) {
    std::printf("grab failed: %s\n", grabbed.error().c_str());
    return;
  }
  report(name("make_thumbnail 480 from the grabbed screen").c_str(),
         median_ms(runs, [&] { return lab::student::make_thumbnail_from_grab(*grabbed, 480, clock).has_value(); }),
         with_targets ? 3.0 : 0);
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 100;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--pictures") == 0) runs = std::max(1, std::atoi(argv[i + 1]));
  }
  lab::platform::prepare_desktop();
  if (auto why = Xvfb::unavailable()) {
    std::printf("skipped: %s\n", why->c_str());
    return 0;
  }
  auto xvfb = Xvfb::start({.width = kWidth, .height = kHeight, .depth = 24});
  if (!xvfb) {
    std::printf("Xvfb did not start: %s\n", xvfb.error().describe().c_str());
    return 0;
  }
  ::Display* display = ::XOpenDisplay(xvfb->display().c_str());
  if (display == nullptr) return 0;
  std::printf("%d pictures a measure, one thread, Xvfb %dx%dx24\n", runs, kWidth, kHeight);
  auto grabber = lab::platform::x11::screen(xvfb->display())->grabber();
  draw_desktop(display);
  measure("desktop", *grabber, runs, true);
  draw_noise(display);
  measure("seeded noise", *grabber, runs, false);
  ::XCloseDisplay(display);
  return 0;
}
