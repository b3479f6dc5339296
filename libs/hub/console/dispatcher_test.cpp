#include "hub/console/dispatcher.hpp"
#include "hub/testing/started_state.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

namespace lab::hub::console {
namespace {

namespace asio = boost::asio;
namespace pr = protocol;

class FollowUps : public ::testing::Test {
 protected:
  void SetUp() override {
    state_ = testing::start_state(core::HubConfig{}, clock_);
    inbox_ = std::make_shared<ConsoleInbox>(io_.get_executor());
    context_ = ConsoleContext{.pictures = inbox_, .console = 7};
  }

  void follow_live_view(LiveViewOutcome outcome) {
    auto done = asio::co_spawn(
        io_, live_view_follow_up(state_->audit, pool_, inbox_, context_, "Ann (teacher)", outcome), asio::use_future);
    io_.restart();
    io_.run();
    done.get();
  }

  static Picture picture(std::string device) {
    return std::make_shared<const core::PictureItem>(core::PictureItem{.device_id = std::move(device), .frame = "x"});
  }

  ManualClock clock_;
  asio::io_context io_;
  testing::StartedState state_;
  std::shared_ptr<BlockingPool> pool_ = std::make_shared<BlockingPool>(1);
  std::shared_ptr<ConsoleInbox> inbox_;
  ConsoleContext context_;
};

TEST_F(FollowUps, WatchingOffersTheKeptPicturesWithoutWaiting) {
  std::vector<Picture> kept(kPictureQueueSize + 1, picture("pc-1"));
  offer_latest_pictures(context_, kept);  // one more than the queue holds: dropped, not waited for
  std::size_t queued = 0;
  while (inbox_->try_take_picture()) ++queued;
  EXPECT_EQ(queued, kPictureQueueSize);
}

TEST_F(FollowUps, ALiveViewRefusalIsAnErrorAndANewViewIsAuditedWithItsPicture) {
  follow_live_view({.refusal = "that PC is not watched"});
  auto refusal = inbox_->try_take_reply();
  ASSERT_TRUE(refusal.has_value());
  EXPECT_EQ(std::get<pr::ConsoleEvent>(*refusal), pr::ConsoleEvent(pr::ev::Error{"that PC is not watched"}));
  EXPECT_EQ(inbox_->try_take_picture(), std::nullopt);

  follow_live_view({.viewed = "Front desk", .latest_picture = picture("pc-1")});
  EXPECT_EQ(inbox_->try_take_reply(), std::nullopt);  // no answer
  auto shown = inbox_->try_take_picture();
  ASSERT_TRUE(shown.has_value());
  EXPECT_EQ((*shown)->device_id, "pc-1");
  auto rows = state_->audit.read(10, 0, std::nullopt, std::string("view_screen"));
  ASSERT_EQ(rows.entries.size(), 1u);
  EXPECT_EQ(rows.entries[0].actor, "Ann (teacher)");
  EXPECT_EQ(rows.entries[0].targets, "Front desk");
  EXPECT_EQ(rows.entries[0].sent, 1u);
  EXPECT_EQ(rows.entries[0].ok, 1u);
}

}  // namespace
}  // namespace lab::hub::console
