#pragma once

// An admin's changes to the lab's PCs: a PC's own name and removing a PC
// from the lab. Each answers none for success or the text for the console.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "hub/lab_admin/lab_parts.hpp"

namespace lab::hub::lab_admin {

inline constexpr std::size_t kMaxPcNameChars = 32;

// A PC name as asked: trimmed; an empty result means no name of its own.
// Refused ("Enter a PC name of up to 32 characters.") with more than 32
// characters or a control character. Pure.
std::expected<std::string, std::string> check_pc_name(std::string_view name);

// `rename_pc`. "devices lock" is held exclusively from the lookup to the
// change in memory, with the UPDATE of the devices row inside it, so two
// renames cannot both pass the check that no other PC has the name (full
// Unicode lower-casing). The PC's host name as its name removes the name;
// no change is a success that does nothing. A change goes to every console
// as a `device` event and into the audit trail as "rename_pc".
boost::asio::awaitable<std::optional<std::string>> handle_rename_pc(LabAdminParts parts, std::string actor,
                                                                    std::string device_id, std::string name);

// `unpair`: the PC's certificates are revoked and its devices row deleted
// in one transaction, under "devices lock" held exclusively, and only
// after it commits does the PC leave memory ("could not revoke the PC: {}"
// leaves everything as it was; a PC not known, or removed meanwhile, is
// "unknown PC"). Then its remembered lock and internet rules are
// forgotten, `tell_pc` gets the removed record (to send it `reject`), the
// audit row "unpair" is written, `send_snapshot` runs, and its seat leaves
// the room. A room that cannot be saved answers "Could not save the room."
// although the PC is gone and the room in memory no longer places it.
struct UnpairSteps {
  std::function<void(const core::DeviceRecord&)> tell_pc;
  std::function<void()> send_snapshot;
};
boost::asio::awaitable<std::optional<std::string>> handle_unpair(LabAdminParts parts, std::string actor,
                                                                 std::string device_id, UnpairSteps steps);

}  // namespace lab::hub::lab_admin
