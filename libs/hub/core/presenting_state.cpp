#include "hub/core/presenting_state.hpp"

namespace lab::hub::core {

PresentingState clone_slide(const std::optional<Presentation>& presentation, const std::string& device) {
  if (!presentation) return {};
  if (presentation->targets && !presentation->targets->contains(device)) return {};
  PresentingState state{.mode = presentation->mode};
  if (presentation->slide) state.slide = SlideCopy{.seq = presentation->slide_seq, .bytes = presentation->slide};
  return state;
}

}  // namespace lab::hub::core
