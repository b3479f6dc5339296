#pragma once

// The command types that keep one JSON form on every hop: a teacher's
// Action (console → hub → agent), remote InputEvent batches (console → hub →
// agent → student app) and the PresentMode of a presentation. The codec
// (json_codec.hpp) reads and writes them from the descriptions below; the
// limits the hub and the agent put on their content are the pure checks at
// the end of this header.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "protocol/describe.hpp"

namespace lab::protocol {

// The power operation of a power action; also the `op` of a PC's pending
// power action. Never chosen by index on the wire.
enum class PowerOp : std::uint8_t { shutdown, restart, log_out };
constexpr std::array<std::string_view, 3> enum_names(PowerOp) {
  return {"shutdown", "restart", "log_out"};
}

enum class MouseButton : std::uint8_t { left, middle, right };
constexpr std::array<std::string_view, 3> enum_names(MouseButton) {
  return {"left", "middle", "right"};
}

// How the PCs presented to show the teacher's screen.
enum class PresentMode : std::uint8_t { full_screen, window };
constexpr std::array<std::string_view, 2> enum_names(PresentMode) {
  return {"full_screen", "window"};
}

namespace action {

// Locks the screen; with no message the lock screen shows its standard text.
// `blank` makes it a plain dark screen.
struct Lock {
  std::optional<std::string> message;
  bool blank = false;
  static constexpr std::string_view kTag = "lock";
  static constexpr auto members() {
    return std::tuple{optional("message", &Lock::message), defaulted("blank", &Lock::blank)};
  }
  bool operator==(const Lock&) const = default;
};

struct Unlock {
  static constexpr std::string_view kTag = "unlock";
  static constexpr auto members() { return std::tuple{}; }
  bool operator==(const Unlock&) const = default;
};

struct Message {
  std::string text;
  static constexpr std::string_view kTag = "message";
  static constexpr auto members() { return std::tuple{required("text", &Message::text)}; }
  bool operator==(const Message&) const = default;
};

struct OpenUrl {
  std::string url;
  static constexpr std::string_view kTag = "open_url";
  static constexpr auto members() { return std::tuple{required("url", &OpenUrl::url)}; }
  bool operator==(const OpenUrl&) const = default;
};

struct Power {
  PowerOp op = PowerOp::shutdown;
  static constexpr std::string_view kTag = "power";
  static constexpr auto members() { return std::tuple{required("op", &Power::op)}; }
  bool operator==(const Power&) const = default;
};

struct CancelPower {
  static constexpr std::string_view kTag = "cancel_power";
  static constexpr auto members() { return std::tuple{}; }
  bool operator==(const CancelPower&) const = default;
};

struct LowerHand {
  static constexpr std::string_view kTag = "lower_hand";
  static constexpr auto members() { return std::tuple{}; }
  bool operator==(const LowerHand&) const = default;
};

// `on` false turns the PC's internet off (local networks and the hub stay reachable).
struct Internet {
  bool on = false;
  static constexpr std::string_view kTag = "internet";
  static constexpr auto members() { return std::tuple{required("on", &Internet::on)}; }
  bool operator==(const Internet&) const = default;
};

// Replaces the PC's blocked website list; an empty list unblocks every site.
struct BlockSites {
  std::vector<std::string> sites;
  static constexpr std::string_view kTag = "block_sites";
  static constexpr auto members() { return std::tuple{required("sites", &BlockSites::sites)}; }
  bool operator==(const BlockSites&) const = default;
};

// A signed agent update: the manifest's exact text and its Base64 signature.
struct Update {
  std::string manifest;
  std::string signature;
  static constexpr std::string_view kTag = "update";
  static constexpr auto members() {
    return std::tuple{required("manifest", &Update::manifest), required("signature", &Update::signature)};
  }
  bool operator==(const Update&) const = default;
};

}  // namespace action

// One teacher action on PCs, tagged by "kind" (also readable by its index).
using Action =
    std::variant<action::Lock, action::Unlock, action::Message, action::OpenUrl, action::Power, action::CancelPower,
                 action::LowerHand, action::Internet, action::BlockSites, action::Update>;

template <>
struct TaggedTraits<Action> {
  static constexpr std::string_view kName = "Action";
  static constexpr std::string_view kTagKey = "kind";
  static constexpr bool kIndexTags = true;
  // Read by the console's rules also inside the agent port's messages.
  static constexpr bool kKeepsOwnForms = true;
};

namespace input {

// Puts the pointer at (x, y) in ten-thousandths of the PC's whole screen area.
struct Move {
  std::uint16_t x = 0;
  std::uint16_t y = 0;
  static constexpr std::string_view kTag = "move";
  static constexpr auto members() { return std::tuple{required("x", &Move::x), required("y", &Move::y)}; }
  bool operator==(const Move&) const = default;
};

struct Button {
  MouseButton button = MouseButton::left;
  bool down = false;
  static constexpr std::string_view kTag = "button";
  static constexpr auto members() {
    return std::tuple{required("button", &Button::button), required("down", &Button::down)};
  }
  bool operator==(const Button&) const = default;
};

// 120 per notch; positive dy scrolls up, positive dx turns to the right.
struct Wheel {
  std::int16_t dx = 0;
  std::int16_t dy = 0;
  static constexpr std::string_view kTag = "wheel";
  static constexpr auto members() { return std::tuple{required("dx", &Wheel::dx), required("dy", &Wheel::dy)}; }
  bool operator==(const Wheel&) const = default;
};

// A physical key by its KeyboardEvent code name (see kKeyNames).
struct Key {
  std::string code;
  bool down = false;
  static constexpr std::string_view kTag = "key";
  static constexpr auto members() { return std::tuple{required("code", &Key::code), required("down", &Key::down)}; }
  bool operator==(const Key&) const = default;
};

}  // namespace input

// One remote keyboard or mouse event, tagged by "kind" (also readable by its index).
using InputEvent = std::variant<input::Move, input::Button, input::Wheel, input::Key>;

template <>
struct TaggedTraits<InputEvent> {
  static constexpr std::string_view kName = "InputEvent";
  static constexpr std::string_view kTagKey = "kind";
  static constexpr bool kIndexTags = true;
  // Read by the console's rules also inside the agent port's messages.
  static constexpr bool kKeepsOwnForms = true;
};

// The key table: the only key names the hub, the agent and the student app
// accept, in table order (the student app maps them to scan codes by position).
// clang-format off
inline constexpr std::array<std::string_view, 104> kKeyNames = {
    "Escape", "Digit1", "Digit2", "Digit3", "Digit4", "Digit5", "Digit6", "Digit7", "Digit8", "Digit9", "Digit0",
    "Minus", "Equal", "Backspace", "Tab", "KeyQ", "KeyW", "KeyE", "KeyR", "KeyT", "KeyY", "KeyU", "KeyI", "KeyO",
    "KeyP", "BracketLeft", "BracketRight", "Enter", "ControlLeft", "KeyA", "KeyS", "KeyD", "KeyF", "KeyG", "KeyH",
    "KeyJ", "KeyK", "KeyL", "Semicolon", "Quote", "Backquote", "ShiftLeft", "Backslash", "KeyZ", "KeyX", "KeyC",
    "KeyV", "KeyB", "KeyN", "KeyM", "Comma", "Period", "Slash", "ShiftRight", "NumpadMultiply", "AltLeft", "Space",
    "CapsLock", "F1", "F2", "F3", "F4", "F5", "F6", "F7", "F8", "F9", "F10", "NumLock", "ScrollLock", "Numpad7",
    "Numpad8", "Numpad9", "NumpadSubtract", "Numpad4", "Numpad5", "Numpad6", "NumpadAdd", "Numpad1", "Numpad2",
    "Numpad3", "Numpad0", "NumpadDecimal", "IntlBackslash", "F11", "F12", "NumpadEnter", "ControlRight",
    "NumpadDivide", "PrintScreen", "AltRight", "Home", "ArrowUp", "PageUp", "ArrowLeft", "ArrowRight", "End",
    "ArrowDown", "PageDown", "Insert", "Delete", "MetaLeft", "MetaRight", "ContextMenu",
};
// clang-format on

// The position of a key name in kKeyNames (exact, case-sensitive match), or none.
std::optional<std::size_t> key_index(std::string_view code) noexcept;

inline constexpr std::size_t kMaxInputEvents = 64;
inline constexpr std::uint16_t kMaxPointer = 10000;
inline constexpr std::int16_t kMaxWheelStep = 2400;

// The content check of a remote input batch, shared by the hub, the agent and
// the student app: none when the batch may be passed on, else the reason
// ("too many input events at once", "pointer outside the screen", "wheel
// turned too far at once", "unknown key " and the code cut to 32 characters).
// The first broken rule in event order wins; an empty batch passes.
std::optional<std::string> check_input_events(std::span<const InputEvent> events);

// The action's name for command results, audit rows and logs ("lock",
// "blank", "shutdown", "internet_off", "allow_sites", ...). Never fails.
std::string_view action_name(const Action& action) noexcept;

// The audit detail of an action: a lock's message, a message's text, a URL,
// the blocked sites joined by ", ", "version " and an update manifest's
// string "version"; none otherwise.
std::optional<std::string> action_detail(const Action& action);

// Field writers into an open JSON object: each adds a "," first unless the
// object has no member yet (`out` ends in "{"), then the key and its value.
void write_action(std::string& out, const Action& action);                      // "action":{"kind":...}
void write_input_events(std::string& out, std::span<const InputEvent> events);  // "events":[...]
void write_power_op_field(std::string& out, PowerOp op);                        // "op":"restart"
void write_mode_field(std::string& out, PresentMode mode);                      // "mode":"window"
// Writes the mode's name as a JSON string ("full_screen").
void write_present_mode(std::string& out, PresentMode mode);

}  // namespace lab::protocol
