#include "hub/lab_admin/room.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hub/core/saved_settings.hpp"
#include "hub/lab_admin/room_requests.hpp"
#include "hub/testing/lab_admin_hub.hpp"

namespace lab::hub::lab_admin {
namespace {

namespace pr = protocol;
using testing::LabAdminHub;

pr::Placement at(std::string id, std::uint8_t row, std::uint8_t col) {
  return pr::Placement{.device_id = std::move(id), .seat = {.row = row, .col = col}};
}

TEST(RoomJson, IsCompactWithItsKeysInOrderAndReadsBack) {
  const pr::Room room{.rows = 2, .cols = 3, .seats = {at("b", 1, 2), at("a", 0, 0)}};
  std::string json;
  write_room(room, json);
  EXPECT_EQ(json, R"({"rows":2,"cols":3,"seats":[{"device_id":"b","seat":{"row":1,"col":2}},)"
                  R"({"device_id":"a","seat":{"row":0,"col":0}}]})");
  EXPECT_EQ(core::read_saved_room(json), room);
}

TEST(RoomSeats, CompareIdsByteForByteAndInOrder) {
  const std::vector<pr::Placement> seats = {at("pc-a", 0, 1), at("pc-b", 2, 3)};
  EXPECT_EQ(find_seat_by_device(seats, "pc-b"), (pr::Seat{.row = 2, .col = 3}));
  EXPECT_EQ(find_seat_by_device(seats, "PC-B"), std::nullopt);
  EXPECT_EQ(find_seat_by_device({}, "pc-a"), std::nullopt);
  EXPECT_TRUE(seats_equal(seats, seats));
  EXPECT_FALSE(seats_equal(seats, std::vector<pr::Placement>{at("pc-b", 2, 3), at("pc-a", 0, 1)}));
  EXPECT_FALSE(seats_equal(seats, std::vector<pr::Placement>{at("pc-a", 0, 1), at("PC-B", 2, 3)}));
}

TEST(RoomSize, KeepsThePlacementsThatStillFitInOrder) {
  const pr::Room room{.rows = 5, .cols = 6, .seats = {at("a", 0, 5), at("b", 4, 3), at("c", 1, 4), at("d", 0, 0)}};
  const std::string kSizeText = "a room has 1 to 12 rows and 1 to 12 columns";
  struct Case {
    const char* name;
    std::uint8_t rows, cols;
    std::expected<pr::Room, std::string> want;
  };
  const Case kCases[] = {
      {"no rows", 0, 6, std::unexpected(kSizeText)},
      {"13 rows", 13, 6, std::unexpected(kSizeText)},
      {"no columns", 5, 0, std::unexpected(kSizeText)},
      {"13 columns", 5, 13, std::unexpected(kSizeText)},
      {"6 columns shrunk to 4", 5, 4, pr::Room{.rows = 5, .cols = 4, .seats = {at("b", 4, 3), at("d", 0, 0)}}},
      {"12 by 12", 12, 12, pr::Room{.rows = 12, .cols = 12, .seats = room.seats}},
      {"1 by 1", 1, 1, pr::Room{.rows = 1, .cols = 1, .seats = {at("d", 0, 0)}}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(resized_room(room, c.rows, c.cols), c.want);
  }
}

TEST(RoomSeat, PlacesMovesSwapsAndUnplaces) {
  const pr::Room room{.rows = 3, .cols = 3, .seats = {at("a", 0, 0), at("b", 0, 1), at("c", 2, 2)}};
  auto with = [&](std::vector<pr::Placement> seats) {
    return pr::Room{.rows = 3, .cols = 3, .seats = std::move(seats)};
  };
  struct Case {
    const char* name;
    std::string device;
    std::optional<pr::Seat> seat;
    std::expected<pr::Room, std::string> want;
  };
  const Case kCases[] = {
      {"an unplaced PC onto a free desk is appended", "d", pr::Seat{1, 1},
       with({at("a", 0, 0), at("b", 0, 1), at("c", 2, 2), at("d", 1, 1)})},
      {"an unplaced PC onto an occupied desk unseats the occupant", "d", pr::Seat{0, 1},
       with({at("a", 0, 0), at("c", 2, 2), at("d", 0, 1)})},
      {"a placed PC onto an occupied desk swaps the two", "a", pr::Seat{2, 2},
       with({at("b", 0, 1), at("c", 0, 0), at("a", 2, 2)})},
      {"the same seat again moves the placement to the end", "a", pr::Seat{0, 0},
       with({at("b", 0, 1), at("c", 2, 2), at("a", 0, 0)})},
      {"no seat unplaces", "b", std::nullopt, with({at("a", 0, 0), at("c", 2, 2)})},
      {"a row outside the room", "a", pr::Seat{3, 0}, std::unexpected(std::string("that desk is outside the room"))},
      {"a column outside the room", "d", pr::Seat{0, 3}, std::unexpected(std::string("that desk is outside the room"))},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(reseated_room(room, c.device, c.seat), c.want);
  }
}

class RoomRequests : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* id : {"pc-a", "pc-b", "pc-c"}) hub_.add_pc(id, std::string("host-") + id);
    hub_.broadcast();
  }

  std::optional<std::string> set_seat(const std::string& id, std::optional<pr::Seat> seat) {
    return hub_.run(handle_set_seat(hub_.lab_parts(), id, seat));
  }
  std::optional<std::string> saved_room() { return hub_.text_of("SELECT value FROM settings WHERE key = 'room'"); }
  std::vector<pr::Room> room_events() {
    std::vector<pr::Room> rooms;
    for (auto& event : hub_.broadcast()) {
      if (auto* room = std::get_if<pr::ev::Room>(&event)) rooms.push_back(room->room);
    }
    return rooms;
  }

  LabAdminHub hub_;
};

TEST_F(RoomRequests, AChangeIsSavedAndSentAndNoChangeIsNeither) {
  ASSERT_EQ(set_seat("pc-a", pr::Seat{0, 0}), std::nullopt);
  ASSERT_EQ(set_seat("pc-b", pr::Seat{0, 1}), std::nullopt);
  const pr::Room placed{.rows = 5, .cols = 6, .seats = {at("pc-a", 0, 0), at("pc-b", 0, 1)}};
  EXPECT_EQ(hub_.state->lab.room(), placed);
  EXPECT_EQ(room_events(), (std::vector<pr::Room>{{5, 6, {at("pc-a", 0, 0)}}, placed}));
  EXPECT_EQ(core::read_saved_room(saved_room().value_or("")), placed);

  // The last placement again: nothing saved, nothing sent.
  hub_.exec("DELETE FROM settings WHERE key = 'room'");
  EXPECT_EQ(set_seat("pc-b", pr::Seat{0, 1}), std::nullopt);
  EXPECT_EQ(hub_.run(handle_set_room(hub_.lab_parts(), 5, 6)), std::nullopt);
  EXPECT_TRUE(room_events().empty());
  EXPECT_EQ(saved_room(), std::nullopt);

  // One with a placement after it moves to the end: saved and sent.
  EXPECT_EQ(set_seat("pc-a", pr::Seat{0, 0}), std::nullopt);
  const pr::Room moved{.rows = 5, .cols = 6, .seats = {at("pc-b", 0, 1), at("pc-a", 0, 0)}};
  EXPECT_EQ(room_events(), std::vector<pr::Room>{moved});
  EXPECT_EQ(core::read_saved_room(saved_room().value_or("")), moved);
}

TEST_F(RoomRequests, RefusalsChangeNothing) {
  ASSERT_EQ(set_seat("pc-a", pr::Seat{1, 1}), std::nullopt);
  room_events();
  const pr::Room before = hub_.state->lab.room();
  EXPECT_EQ(set_seat("pc-x", pr::Seat{0, 0}), std::optional<std::string>("unknown PC"));
  EXPECT_EQ(set_seat("PC-A", pr::Seat{0, 0}), std::optional<std::string>("unknown PC"));
  EXPECT_EQ(set_seat("pc-b", pr::Seat{5, 0}), std::optional<std::string>("that desk is outside the room"));
  EXPECT_EQ(hub_.run(handle_set_room(hub_.lab_parts(), 13, 1)),
            std::optional<std::string>("a room has 1 to 12 rows and 1 to 12 columns"));
  EXPECT_EQ(hub_.state->lab.room(), before);
  EXPECT_TRUE(room_events().empty());
}

TEST_F(RoomRequests, AFailedSaveAnswersAndKeepsTheRoomInMemory) {
  ASSERT_EQ(set_seat("pc-a", pr::Seat{0, 5}), std::nullopt);
  room_events();
  const pr::Room before = hub_.state->lab.room();
  const std::string saved_before = saved_room().value_or("");
  hub_.refuse_setting("room");
  const std::optional<std::string> kNotSaved("Could not save the room.");
  EXPECT_EQ(hub_.run(handle_set_room(hub_.lab_parts(), 4, 4)), kNotSaved);
  EXPECT_EQ(set_seat("pc-b", pr::Seat{1, 1}), kNotSaved);
  EXPECT_EQ(set_seat("pc-a", std::nullopt), kNotSaved);
  EXPECT_EQ(hub_.state->lab.room(), before);
  EXPECT_EQ(saved_room(), saved_before);
  EXPECT_TRUE(room_events().empty());
}

}  // namespace
}  // namespace lab::hub::lab_admin
