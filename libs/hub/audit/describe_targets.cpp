#include "hub/audit/describe_targets.hpp"

#include <algorithm>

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

std::string describe_targets(const core::Devices& devices, std::span<const std::string> ids,
                             std::string_view default_text) {
  constexpr std::size_t kShown = 10;
  const std::span<const std::string> shown = ids.first(std::min(ids.size(), kShown));
  const auto labels = devices.labels(shown);
  return describe_targets(ids, default_text, [&](const std::string& id) -> std::optional<std::string> {
    for (std::size_t i = 0; i < shown.size(); ++i) {
      if (shown[i] == id) return labels[i];
    }
    return std::nullopt;
  });
}

}  // namespace lab::hub::audit
