#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "labsim/ack_count.hpp"
#include "labsim/picture.hpp"
#include "labsim/stats.hpp"
#include "protocol/picture_frame.hpp"

namespace lab::labsim {
namespace {

// The simulated thumbnail passes the hub's check, and its stamp survives the
// hub's rewrite into a console's picture frame.
TEST(LabsimPicture, StampSurvivesTheHubsPictureFrame) {
  struct Case {
    std::size_t asked;
    std::size_t at_least;
    std::size_t at_most;
  };
  for (const Case& c : std::vector<Case>{{0, 100, 200}, {24 * 1024, 24 * 1024, 24 * 1024}, {200'000, 65'000, 66'000}}) {
    std::string picture = padded_jpeg(c.asked);
    EXPECT_GE(picture.size(), c.at_least) << c.asked;
    EXPECT_LE(picture.size(), c.at_most) << c.asked;
    EXPECT_EQ(picture.substr(picture.size() - 2), "\xFF\xD9");
    const std::uint64_t stamp = 0x0102030405060708ULL;
    stamp_picture(picture, stamp);
    const std::string message = protocol::write_thumbnail_frame(
        {.taken_at = 1, .width = 480, .height = 270, .format = protocol::kFormatJpeg, .picture = picture});
    auto thumbnail = protocol::read_thumbnail_frame(message);
    ASSERT_TRUE(thumbnail.has_value()) << c.asked;
    auto frame = protocol::build_picture_frame("SIM-0042", *thumbnail);
    ASSERT_TRUE(frame.has_value());
    EXPECT_EQ(picture_frame_stamp(*frame), stamp) << c.asked;
  }
}

// A whole JPEG given for the live view keeps every byte after its start of
// image, and carries a stamp that the hub's frame keeps.
TEST(LabsimPicture, AGivenJpegTakesTheStampAndKeepsItsBytes) {
  const std::string jpeg = std::string("\xFF\xD8\xFF\xE0", 4) + std::string(3000, 'j') + "\xFF\xD9";
  std::string picture = stampable_jpeg(jpeg);
  EXPECT_EQ(picture.size(), jpeg.size() + 12);
  EXPECT_EQ(picture.substr(0, 4), std::string("\xFF\xD8\xFF\xFE", 4));
  EXPECT_EQ(picture.substr(14), jpeg.substr(2));
  const std::uint64_t stamp = 0x1122334455667788ULL;
  stamp_picture(picture, stamp);
  const std::string message = protocol::write_thumbnail_frame(
      {.taken_at = 1, .width = 1280, .height = 720, .format = protocol::kFormatJpeg, .picture = picture});
  auto thumbnail = protocol::read_thumbnail_frame(message);
  ASSERT_TRUE(thumbnail.has_value());
  auto frame = protocol::build_picture_frame("SIM-0001", *thumbnail);
  ASSERT_TRUE(frame.has_value());
  EXPECT_EQ(picture_frame_stamp(*frame), stamp);
}

TEST(LabsimPicture, FramesOfOtherPicturesHaveNoStamp) {
  const std::string jpeg("\xFF\xD8\xFF\xE0jpeg", 8);
  auto frame = protocol::build_picture_frame(
      "PC-1", {.taken_at = 1, .width = 8, .height = 8, .format = protocol::kFormatJpeg, .picture = jpeg});
  ASSERT_TRUE(frame.has_value());
  EXPECT_EQ(picture_frame_stamp(*frame), std::nullopt);
  EXPECT_EQ(picture_frame_stamp(std::string("T\x01", 2)), std::nullopt);
}

TEST(LabsimStats, NearestRankPercentilesAndMedian) {
  std::vector<double> hundred;
  for (int k = 100; k >= 1; --k) hundred.push_back(k);
  const auto p = percentiles(hundred);
  EXPECT_EQ(p.count, 100U);
  EXPECT_EQ(p.p50, 50);
  EXPECT_EQ(p.p95, 95);
  EXPECT_EQ(p.p99, 99);
  EXPECT_EQ(p.max, 100);
  const auto one = percentiles({7});
  EXPECT_EQ(one.p50, 7);
  EXPECT_EQ(one.p99, 7);
  EXPECT_EQ(percentiles({}).count, 0U);
  EXPECT_EQ(median({3, 1, 2}), 2);
  EXPECT_EQ(median({4, 1, 3, 2}), 2.5);
}

// A PC dropped on purpose while a command runs is not a lost ack, whether the
// hub counted its ack or named it not reached; a PC that stayed connected,
// acked, and is named failed is.
TEST(LabsimAcks, OnlyAcksOfPcsThatStayedAreLost) {
  using Failures = std::vector<protocol::CommandFailure>;
  struct Case {
    const char* name;
    FleetWindow window;
    protocol::CommandResult result;
    std::size_t lost;
    std::size_t dropped_acked;
    bool accounted;
  };
  const Case cases[] = {
      {"every ack counted", {{"A", "B"}, {}}, {.sent = 2, .ok = 2}, 0, 0, true},
      {"an ack the hub named failed",
       {{"A", "B"}, {}},
       {.sent = 2, .ok = 1, .failed = Failures{{"B", "PC did not answer"}}},
       1,
       0,
       true},
      {"a dropped PC named not reached after its ack",
       {{"A", "B"}, {"B"}},
       {.sent = 2, .ok = 1, .failed = Failures{{"B", "PC disconnected"}}},
       0,
       1,
       true},
      {"a dropped PC whose ack the hub still counted", {{"A", "B"}, {"B"}}, {.sent = 2, .ok = 2}, 0, 1, true},
      {"a dropped PC that never acked",
       {{"A"}, {"B"}},
       {.sent = 2, .ok = 1, .failed = Failures{{"B", "PC disconnected"}}},
       0,
       0,
       true},
      {"a result that leaves a PC out", {{"A", "B"}, {}}, {.sent = 3, .ok = 2}, 0, 0, false},
      {"acks the result does not count as ok",
       {{"A", "B"}, {}},
       {.sent = 2, .ok = 1, .failed = Failures{{"C", "PC is offline"}}},
       0,
       0,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto tally = tally_acks(c.window, c.result);
    EXPECT_EQ(tally.lost, c.lost);
    EXPECT_EQ(tally.dropped_acked, c.dropped_acked);
    EXPECT_EQ(tally.accounted, c.accounted);
  }
}

// A command's window holds only the acks of its own action: a re-lock the hub
// sends to a PC that comes back as an "unlock all" starts is not the unlock's,
// and with it left out a result that never reached that PC is accounted.
TEST(LabsimAcks, OnlyAcksOfTheCommandsActionAreItsOwn) {
  struct Case {
    const char* name;
    FleetLog log;
    std::string action;
    std::vector<std::string> acked;
    std::size_t other_acks;
  };
  const Case cases[] = {
      {"every ack of the action", {{{"A", "lock"}, {"B", "lock"}}, {}}, "lock", {"A", "B"}, 0},
      {"a re-lock beside an unlock",
       {{{"A", "unlock"}, {"C", "lock"}, {"B", "unlock"}}, {"C"}},
       "unlock",
       {"A", "B"},
       1},
      {"a PC that acked both", {{{"A", "lock"}, {"A", "unlock"}}, {}}, "unlock", {"A"}, 1},
      {"no acks", {{}, {"A"}}, "lock", {}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto dropped = c.log.dropped;
    const auto window = command_window(c.log, c.action);
    EXPECT_EQ(window.acked, c.acked);
    EXPECT_EQ(window.dropped, dropped);
    EXPECT_EQ(window.other_acks, c.other_acks);
  }
  // The unlock went to A and B; C came back, acked its re-lock and left
  // again before the hub worked out the targets.
  const protocol::CommandResult result{.sent = 2, .ok = 2};
  const FleetLog log{{{"A", "unlock"}, {"C", "lock"}, {"B", "unlock"}}, {"C"}};
  EXPECT_TRUE(tally_acks(command_window(log, "unlock"), result).accounted);
  EXPECT_FALSE(tally_acks(FleetWindow{.acked = {"A", "C", "B"}, .dropped = {"C"}}, result).accounted);
}

}  // namespace
}  // namespace lab::labsim
