#pragma once

// HubMessage: everything the hub says to a connected agent on "/agent", one
// JSON object per WebSocket text message, tagged by "type". Only the hub
// writes it (write_hub_message) and only the agent reads it
// (parse_hub_message_json). Binary frames on the same connection (slides of
// the teacher's screen) are not HubMessages.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>
#include <vector>

#include "base/error.hpp"
#include "protocol/actions.hpp"
#include "protocol/agent.hpp"
#include "protocol/describe.hpp"

namespace lab::protocol {

// One teacher action for one PC. `id` is new for every PC of every command;
// the agent's acknowledgement repeats it. `issued_at` is the hub's clock
// (ms since 1970) when the command was built for this PC.
struct Command {
  std::string id;
  std::uint64_t issued_at = 0;
  Action action;
  static constexpr std::string_view kName = "Command";
  static constexpr auto members() {
    return std::tuple{required("id", &Command::id), required("issued_at", &Command::issued_at),
                      required("action", &Command::action)};
  }
  bool operator==(const Command&) const = default;
};

// The wanted time between two screen pictures and their width in pixels.
struct ThumbSettings {
  std::uint32_t every_ms = 0;
  std::uint16_t width = 0;
  static constexpr std::string_view kName = "ThumbSettings";
  static constexpr auto members() {
    return std::tuple{required("every_ms", &ThumbSettings::every_ms), required("width", &ThumbSettings::width)};
  }
  bool operator==(const ThumbSettings&) const = default;
};

// One offered file of a share: its name as the teacher gave it, its length
// and the lower-case hex SHA-256 of its bytes, which the agent checks.
struct SharedFile {
  std::string name;
  std::uint64_t size = 0;
  std::string sha256;
  static constexpr std::string_view kName = "SharedFile";
  static constexpr auto members() {
    return std::tuple{required("name", &SharedFile::name), required("size", &SharedFile::size),
                      required("sha256", &SharedFile::sha256)};
  }
  bool operator==(const SharedFile&) const = default;
};

namespace hub_message {

// The hub accepts the PC: its protocol, the lab's name and its clock.
struct Welcome {
  std::uint16_t protocol = kAgentProtocol;
  std::string lab_name;
  std::uint64_t hub_time = 0;
  static constexpr std::string_view kTag = "welcome";
  static constexpr auto members() {
    return std::tuple{required("protocol", &Welcome::protocol), required("lab_name", &Welcome::lab_name),
                      required("hub_time", &Welcome::hub_time)};
  }
  bool operator==(const Welcome&) const = default;
};

struct Command {
  protocol::Command command;
  static constexpr std::string_view kTag = "command";
  static constexpr auto members() { return std::tuple{required("command", &Command::command)}; }
  bool operator==(const Command&) const = default;
};

// Asks the PC for a new certificate request.
struct Renew {
  static constexpr std::string_view kTag = "renew";
  static constexpr auto members() { return std::tuple{}; }
  bool operator==(const Renew&) const = default;
};

// The PC's newly issued certificate, PEM text.
struct Certificate {
  std::string cert_pem;
  static constexpr std::string_view kTag = "certificate";
  static constexpr auto members() { return std::tuple{required("cert_pem", &Certificate::cert_pem)}; }
  bool operator==(const Certificate&) const = default;
};

// What the hub wants of the PC now; none of it when nobody watches. Each
// member may be left out (none, false, false).
struct Watch {
  std::optional<ThumbSettings> thumbnails;
  bool live = false;
  bool control = false;
  static constexpr std::string_view kTag = "watch";
  static constexpr auto members() {
    return std::tuple{optional("thumbnails", &Watch::thumbnails), defaulted("live", &Watch::live),
                      defaulted("control", &Watch::control)};
  }
  bool operator==(const Watch&) const = default;
};

// Remote keyboard and mouse input, in order.
struct Input {
  std::vector<InputEvent> events;
  static constexpr std::string_view kTag = "input";
  static constexpr auto members() { return std::tuple{required("events", &Input::events)}; }
  bool operator==(const Input&) const = default;
};

// The PC is refused; a sentence for people. The connection ends after it.
struct Reject {
  std::string reason;
  static constexpr std::string_view kTag = "reject";
  static constexpr auto members() { return std::tuple{required("reason", &Reject::reason)}; }
  bool operator==(const Reject&) const = default;
};

// The teacher's screen is shown full screen or in a window; none: not shown.
struct Present {
  std::optional<PresentMode> mode;
  static constexpr std::string_view kTag = "present";
  static constexpr auto members() { return std::tuple{optional("mode", &Present::mode)}; }
  bool operator==(const Present&) const = default;
};

// A file share for this PC, fetched from "/share/{share_id}"; `from` is the
// sender's name for the student app.
struct Files {
  std::string share_id;
  std::string from;
  std::vector<SharedFile> files;
  static constexpr std::string_view kTag = "files";
  static constexpr auto members() {
    return std::tuple{required("share_id", &Files::share_id), required("from", &Files::from),
                      required("files", &Files::files)};
  }
  bool operator==(const Files&) const = default;
};

}  // namespace hub_message

using HubMessage =
    std::variant<hub_message::Welcome, hub_message::Command, hub_message::Renew, hub_message::Certificate,
                 hub_message::Watch, hub_message::Input, hub_message::Reject, hub_message::Present, hub_message::Files>;

template <>
struct TaggedTraits<HubMessage> {
  static constexpr std::string_view kName = "HubMessage";
  static constexpr std::string_view kTagKey = "type";
  static constexpr bool kIndexTags = false;
};

// The JSON text of one hub message: compact, "type" first, then every field
// in declaration order (an absent value as null). Never fails.
std::string write_hub_message(const HubMessage& message);

// The agent's reader of one received text message: one JSON object by the
// agent port's rules (agent_message.hpp), then only white space. Fails with
// invalid_input and the reading error's text.
[[nodiscard]] Result<HubMessage> parse_hub_message_json(std::string_view text);

}  // namespace lab::protocol
