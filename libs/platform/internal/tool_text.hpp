#pragma once

#include <string>
#include <string_view>

namespace lab::platform::detail {

// A tool's raw output as text: each ill-formed UTF-8 sequence (its longest
// start that could still have been valid) becomes one U+FFFD, then white
// space is trimmed from both ends.
std::string tool_output_text(std::string_view raw);

}  // namespace lab::platform::detail
