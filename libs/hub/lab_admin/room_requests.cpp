#include "hub/lab_admin/room_requests.hpp"

#include <algorithm>
#include <utility>

#include <fmt/core.h>

#include "hub/lab_admin/room.hpp"

namespace lab::hub::lab_admin {
namespace {

namespace pr = protocol;

bool inside(const pr::Seat& seat, std::uint8_t rows, std::uint8_t cols) {
  return seat.row < rows && seat.col < cols;
}

// Changes the room on the pool and tells the consoles when it changed.
boost::asio::awaitable<std::optional<std::string>> apply(LabAdminParts parts, RoomEdit edit) {
  auto changing = blocking(parts.pool, [&] { return change_room(parts.lab, parts.store, edit); });
  auto change = co_await std::move(changing);
  if (change.announce) core::broadcast_to_consoles(parts.events, pr::ev::Room{.room = std::move(change.room)});
  co_return std::move(change.error);
}

}  // namespace

std::expected<pr::Room, std::string> resized_room(pr::Room room, std::uint8_t rows, std::uint8_t cols) {
  if (rows < 1 || rows > kMaxRoomSide || cols < 1 || cols > kMaxRoomSide) {
    return std::unexpected(fmt::format("a room has 1 to {} rows and 1 to {} columns", kMaxRoomSide, kMaxRoomSide));
  }
  std::erase_if(room.seats, [&](const pr::Placement& placement) { return !inside(placement.seat, rows, cols); });
  room.rows = rows;
  room.cols = cols;
  return room;
}

std::expected<pr::Room, std::string> reseated_room(pr::Room room, const std::string& device_id,
                                                   std::optional<pr::Seat> seat) {
  const auto former = find_seat_by_device(room.seats, device_id);
  std::erase_if(room.seats, [&](const pr::Placement& placement) { return placement.device_id == device_id; });
  if (!seat) return room;
  if (!inside(*seat, room.rows, room.cols)) return std::unexpected(std::string("that desk is outside the room"));
  auto occupant = std::find_if(room.seats.begin(), room.seats.end(),
                               [&](const pr::Placement& placement) { return placement.seat == *seat; });
  if (occupant != room.seats.end()) {
    if (former) {
      occupant->seat = *former;
    } else {
      room.seats.erase(occupant);
    }
  }
  room.seats.push_back(pr::Placement{.device_id = device_id, .seat = *seat});
  return room;
}

boost::asio::awaitable<std::optional<std::string>> handle_set_room(LabAdminParts parts, std::uint8_t rows,
                                                                   std::uint8_t cols) {
  RoomEdit edit = [rows, cols](pr::Room room) { return resized_room(std::move(room), rows, cols); };
  auto applying = apply(parts, std::move(edit));
  auto error = co_await std::move(applying);
  co_return error;
}

boost::asio::awaitable<std::optional<std::string>> handle_set_seat(LabAdminParts parts, std::string device_id,
                                                                   std::optional<pr::Seat> seat) {
  const bool known = parts.devices.read([&](const core::DeviceTable& table) { return table.contains(device_id); });
  if (!known) co_return std::string("unknown PC");
  RoomEdit edit = [&device_id, seat](pr::Room room) { return reseated_room(std::move(room), device_id, seat); };
  auto applying = apply(parts, std::move(edit));
  auto error = co_await std::move(applying);
  co_return error;
}

}  // namespace lab::hub::lab_admin
