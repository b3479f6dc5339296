#include "hub/core/pairing.hpp"

#include <algorithm>
#include <iterator>

namespace lab::hub::core {

PairingWindow* pairing_expired(std::optional<PairingWindow>& window, std::uint64_t now_ms) {
  if (!window) return nullptr;
  if (now_ms >= window->expires_at) {
    window.reset();
    return nullptr;
  }
  return &*window;
}

protocol::PairingView clean_and_view(PairingState& state, std::uint64_t now_ms) {
  std::erase_if(state.waiting, [](const auto& entry) { return entry.second.decision.receiver_gone(); });
  protocol::PairingView view;
  if (const PairingWindow* window = pairing_expired(state.window, now_ms)) {
    view.code = window->code;
    if (!window->auto_approve) view.expires_at = window->expires_at;
    view.failures = window->failures;
  }
  view.waiting.reserve(state.waiting.size());
  std::ranges::transform(state.waiting, std::back_inserter(view.waiting),
                         [](const auto& entry) { return entry.second.request; });
  std::ranges::stable_sort(view.waiting, {}, &protocol::PairingRequestView::asked_at);
  return view;
}

}  // namespace lab::hub::core
