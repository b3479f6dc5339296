#pragma once

// The PC's permanent device id, kept in "device-id" in the state folder: the
// common name of its lab certificate and its key in the hub.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace lab::agent::program {

inline constexpr std::string_view kDeviceIdFile = "device-id";

// 1 to 64 characters, each an ASCII letter or digit, ".", "-" or "_".
bool valid_device_id(std::string_view id) noexcept;

// 32 lower-case hexadecimal digits from 16 random bytes with the version-4
// and variant bits of a random UUID.
std::string new_device_id();

// The common name of the first certificate in `pem`; none when it does not
// read or has none.
std::optional<std::string> certificate_common_name(std::string_view pem);

// The stored id (trimmed of white space) when it is valid and, when the
// state folder holds lab credentials, their certificate's name. Otherwise
// the certificate's name, written back with a warning; only without
// credentials a new id.
// A written id replaces the file whole. Errors: "creating <state folder>"
// or "writing <path>" over the file system's failure. Blocks on the disk.
[[nodiscard]] Result<std::string> load_device_id(const std::filesystem::path& state_dir);

}  // namespace lab::agent::program
