#pragma once

// The room: the seating plan consoles draw the lab from. Its JSON, the
// helpers on seat lists and the one way every handler changes it.

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "hub/core/lab.hpp"
#include "hub/store/database.hpp"
#include "protocol/records.hpp"

namespace lab::hub::lab_admin {

// Appends the room as compact JSON, keys in the order rows, cols, seats
// (each placement device_id then seat, each seat row then col): the value
// of the "room" setting and of the `room` event.
void write_room(const protocol::Room& room, std::string& out);

// True when, position by position, the device ids are equal byte for byte
// and the seats are equal. Both lists must have the same length.
bool seats_equal(std::span<const protocol::Placement> a, std::span<const protocol::Placement> b);

// The seat of the first placement of `device_id` (compared byte for byte),
// none when the PC is not placed.
std::optional<protocol::Seat> find_seat_by_device(std::span<const protocol::Placement> seats,
                                                  std::string_view device_id);

// Computes the new room from a copy of the current one, or refuses with a
// text for the console.
using RoomEdit = std::function<std::expected<protocol::Room, std::string>(protocol::Room)>;

// What happens to the room in memory when the new one cannot be saved.
enum class WhenNotSaved {
  keep_old,        // the change is lost, the room stays as it was
  replace_anyway,  // the new room is used all the same (a PC that left the lab)
};

struct RoomChange {
  enum class Outcome { unchanged, changed, refused, not_saved };
  Outcome outcome = Outcome::unchanged;
  // The edit's refusal, or "Could not save the room.".
  std::optional<std::string> error;
  // Whether consoles must be sent `room` (with `room`, the room in memory now).
  bool announce = false;
  protocol::Room room;
};

inline constexpr std::string_view kRoomNotSaved = "Could not save the room.";

// Changes the room with "room lock" held exclusively from the copy to the
// replacement: a new room with the same size and the same placements in the
// same order is no change (nothing saved, success); otherwise the new room
// is saved as the "room" setting ("store lock" inside "room lock") and only
// then put in place; a failed save answers "Could not save the room." and
// keeps or replaces the room as `when_not_saved` says. The caller sends the
// `room` event when `announce` is set, after this returns. Blocking.
RoomChange change_room(core::Lab& lab, store::Store& store, const RoomEdit& edit,
                       WhenNotSaved when_not_saved = WhenNotSaved::keep_old);

}  // namespace lab::hub::lab_admin
