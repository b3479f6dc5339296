#include "platform/linux/x11_display.hpp"

#include <X11/Xproto.h>

#include <gtest/gtest.h>

#include <thread>

#include "platform/desktop.hpp"
#include "platform/testing/xvfb.hpp"

namespace lab::platform::x11 {
namespace {

using platform::testing::Xvfb;

class X11Display : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto why = Xvfb::unavailable()) GTEST_SKIP() << *why;
    prepare_desktop();
    auto started = Xvfb::start({.width = 320, .height = 200, .depth = 24});
    ASSERT_TRUE(started) << started.error().describe();
    xvfb_.emplace(std::move(*started));
  }
  void TearDown() override { close_thread_connection(); }

  std::optional<Xvfb> xvfb_;
};

TEST_F(X11Display, AnErrorIsKeptForTheCallThatCausedItAndTheProcessGoesOn) {
  const Connection* connection = thread_connection(xvfb_->display());
  ASSERT_NE(connection, nullptr);
  ::Display* display = connection->display;
  const ::Window root = DefaultRootWindow(display);
  constexpr ::Window kNoSuchWindow = 0x3fffff;

  {
    ErrorTrap clean(display);
    ::XWindowAttributes attributes;
    EXPECT_NE(::XGetWindowAttributes(display, root, &attributes), 0);
    EXPECT_EQ(clean.finish(), std::nullopt);
  }
  {
    ErrorTrap outer(display);
    ::XMapWindow(display, kNoSuchWindow);
    {
      // An inner trap made after the failing request does not see it.
      ErrorTrap inner(display);
      ::XRaiseWindow(display, root);
      EXPECT_EQ(inner.finish(), std::nullopt);
    }
    const auto error = outer.finish();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->error_code, BadWindow);
    EXPECT_EQ(error->request_code, X_MapWindow);
    EXPECT_NE(error_text(display, *error).find("BadWindow"), std::string::npos);
  }
  // An error outside any trap is ignored, not fatal.
  ::XUnmapWindow(display, kNoSuchWindow);
  ::XSync(display, False);
  EXPECT_FALSE(thread_connection_lost());
  EXPECT_EQ(thread_connection(xvfb_->display())->id, connection->id);
}

TEST_F(X11Display, ALostServerFailsTheNextCallAndANewConnectionFollows) {
  const Connection* first = thread_connection(xvfb_->display());
  ASSERT_NE(first, nullptr);
  const auto first_id = first->id;
  ::Display* display = first->display;
  xvfb_->stop();

  ::Window root = 0;
  int x = 0, y = 0;
  unsigned width = 0, height = 0, border = 0, depth = 0;
  EXPECT_EQ(::XGetGeometry(display, DefaultRootWindow(display), &root, &x, &y, &width, &height, &border, &depth), 0);
  EXPECT_TRUE(thread_connection_lost());
  // Without a server there is nothing to reopen.
  EXPECT_EQ(thread_connection(xvfb_->display()), nullptr);

  ASSERT_TRUE(xvfb_->restart());
  const Connection* second = thread_connection(xvfb_->display());
  ASSERT_NE(second, nullptr);
  EXPECT_NE(second->id, first_id);
  EXPECT_FALSE(thread_connection_lost());
  EXPECT_NE(::XGetGeometry(second->display, DefaultRootWindow(second->display), &root, &x, &y, &width, &height, &border,
                           &depth),
            0);
  EXPECT_EQ(width, 320u);
}

TEST_F(X11Display, EachThreadHasItsOwnConnection) {
  const Connection* mine = thread_connection(xvfb_->display());
  ASSERT_NE(mine, nullptr);
  std::uint64_t other_id = 0;
  ::Display* other_display = nullptr;
  std::thread other([&] {
    const Connection* theirs = thread_connection(xvfb_->display());
    if (theirs == nullptr) return;
    other_id = theirs->id;
    other_display = theirs->display;
  });
  other.join();
  EXPECT_NE(other_id, 0u);
  EXPECT_NE(other_id, mine->id);
  EXPECT_NE(other_display, mine->display);
}

TEST_F(X11Display, ADisplayThatCannotBeOpenedGivesNoConnection) {
  EXPECT_EQ(thread_connection(":4095"), nullptr);
  EXPECT_NE(thread_connection(xvfb_->display()), nullptr);
}

}  // namespace
}  // namespace lab::platform::x11
