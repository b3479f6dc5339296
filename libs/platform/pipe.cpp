/*
 * Compares two program paths after lower-casing both through the base text helper.
 */
#include "platform/pipe.hpp"

#include "base/text.hpp"

namespace lab::platform {

bool same_program_ignoring_case(std::string_view a, std::string_view b) {
  return text::to_lower(a) == text::to_lower(b);
}

}  // namespace lab::platform
