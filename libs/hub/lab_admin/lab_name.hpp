#pragma once

// Renaming the lab: by setup and by an admin's rename.

#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "hub/lab_admin/lab_parts.hpp"

namespace lab::hub::lab_admin {

// Saves `name` as the "lab_name" setting (on the blocking pool), then puts it
// in place under "lab name lock", renews the hub's LAN announcement when
// there is one, and tells every console with a `lab` event. On a failed
// save nothing else changes and the answer is "Could not save the lab
// name.". Takes its locks one after the other, never two at once.
boost::asio::awaitable<std::optional<std::string>> set_lab_name(LabAdminParts parts, std::string name);

// `rename_lab`: the lab-name rule ("Enter a lab name of up to 60
// characters."); the current name (byte for byte, after the trim) succeeds
// with nothing done; otherwise set_lab_name and the audit row "rename_lab"
// with the detail "old → new".
boost::asio::awaitable<std::optional<std::string>> handle_rename_lab(LabAdminParts parts, std::string actor,
                                                                     std::string name);

}  // namespace lab::hub::lab_admin
