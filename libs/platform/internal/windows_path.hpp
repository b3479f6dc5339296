#pragma once

#include <string>
#include <string_view>

namespace lab::platform::detail {

// `folder` and `name` joined with one backslash, as Windows writes paths.
std::string windows_join(std::string_view folder, std::string_view name);

}  // namespace lab::platform::detail
