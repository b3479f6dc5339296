#include "hub/core/presentation.hpp"

namespace lab::hub::core {

protocol::PresentationView presentation_view_of(const Presentation& presentation) {
  protocol::PresentationView view{.by = presentation.by, .mode = presentation.mode, .since = presentation.since};
  // A std::set keeps its ids in ascending byte order already.
  if (presentation.targets) view.targets.assign(presentation.targets->begin(), presentation.targets->end());
  return view;
}

}  // namespace lab::hub::core
