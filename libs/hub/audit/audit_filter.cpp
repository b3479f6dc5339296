/*
 * Trims only to decide between absent and present; an absent value returns before the trim.
 */
#include "hub/audit/audit_filter.hpp"

#include "base/text.hpp"

namespace lab::hub::audit {

std::optional<std::string> filter_text(const std::optional<std::string>& value) {
  if (!value || text::trim_white_space(*value).empty()) return std::nullopt;
  return value;
}

}  // namespace lab::hub::audit
