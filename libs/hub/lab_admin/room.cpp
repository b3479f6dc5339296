#include "hub/lab_admin/room.hpp"

#include <algorithm>
#include <utility>

#include "base/log.hpp"
#include "hub/store/settings.hpp"
#include "protocol/json_codec.hpp"

namespace lab::hub::lab_admin {
namespace {
const log::Logger kLog{"lab_hub"};
}  // namespace

void write_room(const protocol::Room& room, std::string& out) {
  protocol::write_value(out, room);
}

bool seats_equal(std::span<const protocol::Placement> a, std::span<const protocol::Placement> b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const auto& x, const auto& y) {
    return x.device_id == y.device_id && x.seat.row == y.seat.row && x.seat.col == y.seat.col;
  });
}

std::optional<protocol::Seat> find_seat_by_device(std::span<const protocol::Placement> seats,
                                                  std::string_view device_id) {
  for (const auto& placement : seats) {
    if (placement.device_id == device_id) return placement.seat;
  }
  return std::nullopt;
}

RoomChange change_room(core::Lab& lab, store::Store& store, const RoomEdit& edit, WhenNotSaved when_not_saved) {
  return lab.change_room([&](protocol::Room& current) {
    RoomChange change;
    auto edited = edit(current);
    if (!edited) {
      change.outcome = RoomChange::Outcome::refused;
      change.error = std::move(edited.error());
      return change;
    }
    if (edited->rows == current.rows && edited->cols == current.cols && edited->seats.size() == current.seats.size() &&
        seats_equal(edited->seats, current.seats)) {
      return change;
    }
    std::string json;
    write_room(*edited, json);
    if (auto saved = store::save_setting(store, "room", json); !saved) {
      kLog.warn("could not save the room: {}", saved.error().describe());
      change.outcome = RoomChange::Outcome::not_saved;
      change.error = std::string(kRoomNotSaved);
      if (when_not_saved == WhenNotSaved::keep_old) return change;
    } else {
      change.outcome = RoomChange::Outcome::changed;
    }
    current = std::move(*edited);
    change.announce = true;
    change.room = current;
    return change;
  });
}

}  // namespace lab::hub::lab_admin
