#pragma once

// The name of this computer's operating system, as the usage report gives it.

#include <optional>
#include <string>
#include <string_view>

namespace lab::platform {

// This computer's operating system, for people: on Linux PRETTY_NAME of
// /etc/os-release ("Linux" when it cannot be read); on Windows the product
// name by windows_os_name. Blocking (reads a file or the registry).
std::string os_name();

// The Windows rule: `product_name` (ProductName of the CurrentVersion key),
// with "Windows 10 " made "Windows 11 " when `build_number`
// (CurrentBuildNumber) reads as a decimal number of 22000 or more;
// "Windows" when there is no product name.
std::string windows_os_name(std::optional<std::string_view> product_name, std::optional<std::string_view> build_number);

// PRETTY_NAME of an os-release text, its quotes and backslash escapes
// undone; none when the text has no such line.
std::optional<std::string> os_release_pretty_name(std::string_view text);

}  // namespace lab::platform
