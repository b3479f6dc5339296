#pragma once

// Small facts about this computer and process.

#include <optional>
#include <string>

namespace lab::platform {

// This computer's host name; none when the system does not give one.
std::optional<std::string> host_name();

}  // namespace lab::platform
