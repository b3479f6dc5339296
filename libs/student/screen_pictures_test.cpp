// Thumbnails of a real X11 screen, on Xvfb.

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include "agent/testing/log_capture.hpp"
#include "base/testing/eventually.hpp"
#include "platform/desktop.hpp"
#include "platform/linux/x11_display.hpp"
#include "platform/testing/xvfb.hpp"
#include "student/capture.hpp"
#include "student/thumbnail.hpp"

namespace lab::student {
namespace {

using platform::testing::Xvfb;

std::optional<Xvfb> start_xvfb(Xvfb::Options options) {
  platform::prepare_desktop();
  auto started = Xvfb::start(options);
  EXPECT_TRUE(started) << started.error().describe();
  if (!started) return std::nullopt;
  return std::move(*started);
}

TEST(ScreenThumbnails, TheFusedPathGivesTheBytesOfTheGrabThenMakeThumbnail) {
  if (auto why = Xvfb::unavailable()) GTEST_SKIP() << *why;
  auto xvfb = start_xvfb({});
  ASSERT_TRUE(xvfb);
  xvfb->draw_quadrants();
  // Panels and a bar, so the reduction has edges to average.
  xvfb->fill(100, 80, 700, 400, 0x3060a0);
  xvfb->fill(1001, 601, 333, 211, 0xe0e0d0);
  xvfb->fill(0, 1040, 1920, 40, 0x202020);
  auto grabber = platform::x11::screen(xvfb->display())->grabber();
  ManualClock clock;
  for (const std::uint16_t width : {std::uint16_t{480}, std::uint16_t{1280}}) {
    SCOPED_TRACE(width);
    const auto picture = grab_screen(*grabber);
    ASSERT_TRUE(picture) << picture.error();
    const auto two_steps = make_thumbnail(*picture, width, clock);
    const auto grabbed = grabber->grab();
    ASSERT_TRUE(grabbed) << grabbed.error();
    const auto fused = make_thumbnail_from_grab(*grabbed, width, clock);
    ASSERT_TRUE(two_steps && fused);
    EXPECT_EQ(fused->width, width);
    EXPECT_EQ(fused->height, width * 1080 / 1920);
    EXPECT_EQ(fused->picture, two_steps->picture);
  }
  grabber.reset();
  platform::x11::close_thread_connection();
}

TEST(ScreenThumbnails, OnAScreenOfDepth16EveryPictureFailsWithItsFormatAndNothingEnds) {
  if (auto why = Xvfb::unavailable()) GTEST_SKIP() << *why;
  auto xvfb = start_xvfb({.width = 800, .height = 600, .depth = 16});
  ASSERT_TRUE(xvfb);
  agent::testing::LogCapture log;
  boost::asio::io_context io;
  AppState state(io.get_executor());
  auto link_end = state.take_link_end();
  const std::string kFailure =
      "screen picture failed: screen pixel format not supported: depth 16, 16 bits a pixel, red 0xf800, green "
      "0x7e0, blue 0x1f tool=import";
  {
    const auto pictures = screen_pictures(state, SystemClock::instance(), platform::x11::screen(xvfb->display()));
    EXPECT_EQ(pictures->method(), "import");
    pictures->apply(protocol::ThumbSettings{.every_ms = 100, .width = 480});
    ASSERT_TRUE(log.wait_for(kFailure));
    ASSERT_TRUE(lab::testing::eventually([&] { return log.count(kFailure) == 3; }, std::chrono::seconds(10)));
    // The fourth failure waits 30 s, without a word; the pictures stop it.
  }
  EXPECT_EQ(log.count(kFailure), 3u);
  EXPECT_EQ(link_end->frames->try_receive().kind, QueueReceiver<OutgoingFrame>::Kind::empty);
}

}  // namespace
}  // namespace lab::student
