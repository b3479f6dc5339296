#include "hub/audit/describe_targets.hpp"

#include <fmt/core.h>

namespace lab::hub::audit {

std::string describe_targets(std::span<const std::string> ids, std::string_view default_text, const LabelOf& label_of) {
  constexpr std::size_t kShown = 10;
  if (ids.empty()) return std::string(default_text);
  std::string out;
  for (std::size_t i = 0; i < ids.size() && i < kShown; ++i) {
    if (i > 0) out += ", ";
    auto label = label_of(ids[i]);
    out += label ? *label : ids[i];
  }
  if (ids.size() > kShown) out += fmt::format(", \u2026 (+{})", ids.size() - kShown);
  return out;
}

}  // namespace lab::hub::audit
