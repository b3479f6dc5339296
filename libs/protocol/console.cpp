/*
 * Turns console requests and events into JSON text and back through the shared codec templates.
 * Events read from text pass one more check, for CPU loads that could not be written again. Tag
 * lookups and type names come from the variants themselves, and the greeting functions stamp or
 * compare kConsoleProtocol. Nothing here keeps state between calls.
 */
#include "protocol/console.hpp"

#include <algorithm>
#include <cmath>
#include <type_traits>
#include <variant>

#include <fmt/format.h>

#include "base/version.hpp"
#include "protocol/json.hpp"
#include "protocol/json_codec.hpp"

namespace lab::protocol {
namespace {

constexpr std::string_view kHubVersion = kVersion;

// The position in kTags doubles as the variant's alternative index, so "input" gives 33 for
// ConsoleMessage. The match is exact: "Welcome" does not find "welcome".
template <class T>
Result<std::size_t> tag_index(std::string_view tag) {
  constexpr auto& kTags = detail::TaggedInfo<T>::kTags;
  const auto found = std::ranges::find(kTags, tag);
  if (found == kTags.end()) return fail(Errc::invalid_input, json::unknown_variant(tag, kTags));
  return static_cast<std::size_t>(found - kTags.begin());
}

// Every codec failure leaves here as invalid_input with the codec's text unchanged, so callers
// tell failures apart by the text alone.
template <class T>
Result<T> read_text(std::string_view text) {
  auto read = read_json<T>(text);
  if (!read) return fail(Errc::invalid_input, std::move(read.error()));
  return std::move(*read);
}

}  // namespace

Result<ConsoleMessage> deserialize_console_message(std::string_view text) {
  return read_text<ConsoleMessage>(text);
}

std::string write_console_event(const ConsoleEvent& event) {
  return write_json(event);
}

std::string serialize_console_message(const ConsoleMessage& message) {
  return write_json(message);
}

Result<ConsoleEvent> deserialize_console_event(std::string_view text) {
  auto event = read_text<ConsoleEvent>(text);
  if (!event) return event;
  // A number beyond the float range narrows to an infinity, which would be
  // written as null and could not be read again: such a PC reads as
  // unreadable, as the hub's reader of state reports has it.
  const auto finite = [](const DeviceView& device) { return std::isfinite(device.cpu_percent); };
  const bool readable = std::visit(
      [&](const auto& variant) {
        using Variant = std::remove_cvref_t<decltype(variant)>;
        // The branches must be if constexpr because most events have no device or devices member
        // to name.
        if constexpr (std::is_same_v<Variant, ev::Device>) return finite(variant.device);
        // One bad PC refuses the whole snapshot; an empty device list passes.
        if constexpr (std::is_same_v<Variant, ev::Snapshot>) return std::ranges::all_of(variant.devices, finite);
        return true;
      },
      *event);
  // The text carries no line or column, since parsing has already finished.
  if (!readable) return fail(Errc::invalid_input, "cpu_percent is not a finite number");
  return event;
}

Result<std::size_t> console_message_tag(std::string_view tag) {
  return tag_index<ConsoleMessage>(tag);
}

Result<std::size_t> console_event_tag(std::string_view tag) {
  return tag_index<ConsoleEvent>(tag);
}

std::string_view console_message_type(const ConsoleMessage& message) noexcept {
  return std::visit([](const auto& variant) { return std::remove_cvref_t<decltype(variant)>::kTag; }, message);
}

std::string_view console_event_type(const ConsoleEvent& event) noexcept {
  return std::visit([](const auto& variant) { return std::remove_cvref_t<decltype(variant)>::kTag; }, event);
}

ev::Welcome make_welcome(std::string lab_name, bool needs_setup, std::string lab_fingerprint) {
  return {.protocol = kConsoleProtocol,
          .lab_name = std::move(lab_name),
          .needs_setup = needs_setup,
          .lab_fingerprint = std::move(lab_fingerprint),
          .version = std::string(kHubVersion)};
}

std::optional<ev::Error> hello_refusal(const msg::Hello& hello) {
  // Only an exact match is accepted: 0 and 2 are both refused by a hub that speaks 1.
  if (hello.protocol == kConsoleProtocol) return std::nullopt;
  return ev::Error{fmt::format("console speaks protocol {}; this hub speaks {}", hello.protocol, kConsoleProtocol)};
}

}  // namespace lab::protocol
