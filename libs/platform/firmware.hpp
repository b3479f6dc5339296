#pragma once

// The firmware's description of this PC (its maker, model and serial), as
// raw text. Here the kernel shows it in <root>/sys/class/dmi/id; on Windows
// it is the registry's BIOS key. A machine without firmware tables (a
// container, some virtual machines) has none of it.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace lab::platform {

// The firmware value of that Windows name, untouched: "SystemManufacturer",
// "SystemProductName", "BaseBoardManufacturer", "BaseBoardProduct" and
// "SerialNumber" (here sys_vendor, product_name, board_vendor, board_name
// and product_serial, the last readable by root alone). None when the value
// is missing or cannot be read, or the name is none of these. Blocking.
std::optional<std::string> read_firmware_text(const std::filesystem::path& root, std::string_view name);

}  // namespace lab::platform
