#pragma once

// What one PC is shown of the teacher's screen: the presentation's mode
// and its current slide, or mode none and no slide.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "hub/core/presentation.hpp"
#include "protocol/actions.hpp"

namespace lab::hub::core {

struct SlideCopy {
  std::uint32_t seq = 0;
  std::shared_ptr<const std::string> bytes;  // shared with the presentation, not copied
  bool operator==(const SlideCopy&) const = default;
};

struct PresentingState {
  std::optional<protocol::PresentMode> mode;
  std::optional<SlideCopy> slide;
  bool operator==(const PresentingState&) const = default;
};

// The presentation as `device` sees it: its mode and current slide when it
// runs for every PC or its targets hold `device`; mode none and no slide
// otherwise. The caller holds the "presentation lock".
PresentingState clone_slide(const std::optional<Presentation>& presentation, const std::string& device);

}  // namespace lab::hub::core
