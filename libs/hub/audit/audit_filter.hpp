#pragma once

// The audit view's filter values. Pure functions.

#include <optional>
#include <string>

namespace lab::hub::audit {

// One filter value as the console sent it: absent, empty or only Unicode
// white space becomes absent; anything else is kept exactly, untrimmed.
std::optional<std::string> filter_text(const std::optional<std::string>& value);

// The audit view's filter: rows of one account (`who`, its exact name) and
// of one action (`action`, exact). Absent values do not filter.
struct AuditFilter {
  std::optional<std::string> who;
  std::optional<std::string> action;
};

}  // namespace lab::hub::audit
