// What one screen thumbnail costs the student app: on an Xvfb screen of
// 1920 × 1080 showing a desktop-like picture (window panels, text, a
// photo-like area), the medians of the grab alone, the grab plus the
// thumbnail at width 1280 up to the whole 'P' frame, and the thumbnail at
// width 480 from a grabbed screen (conversion, reduction, JPEG, check). The
// same on seeded noise is reported beside. One thread, as the capture
// thread runs.
//
//   lab_bench_student_capture [--pictures 100]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "base/clock.hpp"
#include "desktop_picture.hpp"
#include "platform/desktop.hpp"
#include "platform/linux/x11_display.hpp"
#include "platform/testing/xvfb.hpp"
#include "protocol/picture_frame.hpp"
#include "protocol/session_frame.hpp"
#include "student/thumbnail.hpp"

namespace {

using lab::platform::testing::Xvfb;
using Clock = std::chrono::steady_clock;

using lab::bench::draw_desktop;
using lab::bench::draw_noise;
using lab::bench::kHeight;
using lab::bench::kWidth;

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
  std::printf("%d pictures a measure, one thread, Xvfb %dx%dx24\n", runs, kWidth, kHeight);
  auto grabber = lab::platform::x11::screen(xvfb->display())->grabber();
  draw_desktop(xvfb->display());
  measure("desktop", *grabber, runs, true);
  draw_noise(xvfb->display());
  measure("seeded noise", *grabber, runs, false);
  return 0;
}
