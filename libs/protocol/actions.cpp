#include "protocol/actions.hpp"

#include <algorithm>
#include <cstdlib>

#include "base/overload.hpp"
#include "base/text.hpp"
#include "protocol/json.hpp"
#include "protocol/json_codec.hpp"

namespace lab::protocol {
namespace {

// An unknown key is named in the refusal with at most this many characters.
constexpr std::size_t kMaxKeyNameInError = 32;

// Starts a member of an open JSON object: a comma unless it is the first.
void open_field(std::string& out, std::string_view key) {
  if (!out.empty() && out.back() != '{') out.push_back(',');
  out.push_back('"');
  out.append(key);
  out.append("\":");
}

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
        std::visit(overload{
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
  return std::visit(overload{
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

std::optional<std::string> action_detail(const Action& action) {
  using Detail = std::optional<std::string>;
  return std::visit(overload{
                        [](const action::Lock& lock) -> Detail { return lock.message; },
                        [](const action::Message& message) -> Detail { return message.text; },
                        [](const action::OpenUrl& open) -> Detail { return open.url; },
                        [](const action::BlockSites& block) -> Detail {
                          if (block.sites.empty()) return std::nullopt;
                          std::string joined;
                          for (std::size_t i = 0; i < block.sites.size(); ++i) {
                            if (i > 0) joined += ", ";
                            joined += block.sites[i];
                          }
                          return joined;
                        },
                        [](const action::Update& update) -> Detail {
                          const auto manifest = json::parse(update.manifest);
                          if (!manifest || manifest->kind() != json::Kind::object) return std::nullopt;
                          const json::Value* version = manifest->find("version");
                          if (version == nullptr || version->kind() != json::Kind::string) return std::nullopt;
                          return "version " + version->as_string();
                        },
                        [](const auto&) -> Detail { return std::nullopt; },
                    },
                    action);
}

void write_action(std::string& out, const Action& action) {
  open_field(out, "action");
  write_value(out, action);
}

void write_input_events(std::string& out, std::span<const InputEvent> events) {
  open_field(out, "events");
  out.push_back('[');
  for (std::size_t i = 0; i < events.size(); ++i) {
    if (i > 0) out.push_back(',');
    write_value(out, events[i]);
  }
  out.push_back(']');
}

void write_power_op_field(std::string& out, PowerOp op) {
  open_field(out, "op");
  write_value(out, op);
}

void write_mode_field(std::string& out, PresentMode mode) {
  open_field(out, "mode");
  write_present_mode(out, mode);
}

void write_present_mode(std::string& out, PresentMode mode) {
  write_value(out, mode);
}

}  // namespace lab::protocol
