#include "protocol/actions.hpp"

#include <algorithm>
#include <cstdlib>

#include "base/text.hpp"

namespace lab::protocol {
namespace {

// An unknown key is named in the refusal with at most this many characters.
constexpr std::size_t kMaxKeyNameInError = 32;

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};

}  // namespace

std::optional<std::size_t> key_index(std::string_view code) noexcept {
  const auto found = std::ranges::find(kKeyNames, code);
  if (found == kKeyNames.end()) return std::nullopt;
  return static_cast<std::size_t>(found - kKeyNames.begin());
}

std::optional<std::string> check_input_events(std::span<const InputEvent> events) {
  if (events.size() > kMaxInputEvents) return "too many input events at once";
  const auto too_far = [](std::int16_t step) { return std::abs(static_cast<int>(step)) > kMaxWheelStep; };
  for (const auto& event : events) {
    auto refusal =
        std::visit(Overloaded{
                       [](const input::Move& move) -> std::optional<std::string> {
                         if (move.x > kMaxPointer || move.y > kMaxPointer) return "pointer outside the screen";
                         return std::nullopt;
                       },
                       [](const input::Button&) -> std::optional<std::string> { return std::nullopt; },
                       [&](const input::Wheel& wheel) -> std::optional<std::string> {
                         if (too_far(wheel.dx) || too_far(wheel.dy)) return "wheel turned too far at once";
                         return std::nullopt;
                       },
                       [](const input::Key& key) -> std::optional<std::string> {
                         if (key_index(key.code)) return std::nullopt;
                         return "unknown key " + std::string(text::first_chars(key.code, kMaxKeyNameInError));
                       },
                   },
                   event);
    if (refusal) return refusal;
  }
  return std::nullopt;
}

std::string_view action_name(const Action& action) noexcept {
  return std::visit(Overloaded{
                        [](const action::Lock& lock) -> std::string_view { return lock.blank ? "blank" : "lock"; },
                        [](const action::Power& power) -> std::string_view {
                          return enum_names(power.op)[static_cast<std::size_t>(power.op)];
                        },
                        [](const action::Internet& internet) -> std::string_view {
                          return internet.on ? "internet_on" : "internet_off";
                        },
                        [](const action::BlockSites& block) -> std::string_view {
                          return block.sites.empty() ? "allow_sites" : "block_sites";
                        },
                        []<class Other>(const Other&) -> std::string_view { return Other::kTag; },
                    },
                    action);
}

}  // namespace lab::protocol
