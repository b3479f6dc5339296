#pragma once

// An admin's changes to the room: its size and the desk of a PC. Each
// answers none for success or the text for the console; a change that
// happened is sent to every console as a `room` event.

#include <cstdint>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "hub/lab_admin/lab_parts.hpp"
#include "protocol/records.hpp"

namespace lab::hub::lab_admin {

inline constexpr std::uint8_t kMaxRoomSide = 12;

// The new room for `set_room`: 1 to 12 rows and columns, else "a room has
// 1 to 12 rows and 1 to 12 columns"; the placements that still fit are
// kept in their order. Pure.
std::expected<protocol::Room, std::string> resized_room(protocol::Room room, std::uint8_t rows, std::uint8_t cols);

// The new room for `set_seat`: every placement of the PC is removed; with
// no seat it stays unplaced; a desk outside the room is refused with "that
// desk is outside the room"; a PC already at the desk moves to the PC's
// former seat, or leaves the room when it had none; the PC is appended at
// the desk. Pure.
std::expected<protocol::Room, std::string> reseated_room(protocol::Room room, const std::string& device_id,
                                                         std::optional<protocol::Seat> seat);

// `set_room`: the room resized and saved ("Could not save the room.").
boost::asio::awaitable<std::optional<std::string>> handle_set_room(LabAdminParts parts, std::uint8_t rows,
                                                                   std::uint8_t cols);

// `set_seat`: "unknown PC" for a PC the hub does not know (checked under
// "devices lock", which is let go before the room is touched); then the
// room reseated and saved.
boost::asio::awaitable<std::optional<std::string>> handle_set_seat(LabAdminParts parts, std::string device_id,
                                                                   std::optional<protocol::Seat> seat);

}  // namespace lab::hub::lab_admin
