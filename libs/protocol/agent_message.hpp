#pragma once

// AgentMessage: everything an agent tells the hub on "/agent", one JSON
// object per WebSocket text message, tagged by "type". The agent writes it
// (write_agent_message); the hub reads it (read_agent_message).
//
// Every reader of the agent port (these messages, HubMessage and the pairing
// messages) follows one rule: objects only, 127 levels of nesting read and the
// 128th refused, null described as "unit value"; an Action or InputEvent
// inside keeps the console's reading rules.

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
#include "protocol/records.hpp"

namespace lab::protocol {

// A power action counting down on the PC.
struct PowerCountdown {
  PowerOp op = PowerOp::shutdown;
  std::uint32_t ms_left = 0;
  static constexpr std::string_view kName = "PowerCountdown";
  static constexpr auto members() {
    return std::tuple{required("op", &PowerCountdown::op), required("ms_left", &PowerCountdown::ms_left)};
  }
  bool operator==(const PowerCountdown&) const = default;
};

// The PC's current state. `cpu_percent` is written as the shortest text that
// reads back as the same f32 ("12.5", "0.0"), null when it is not finite;
// the hub refuses null there.
struct AgentState {
  std::optional<std::string> user;
  std::optional<std::string> app;
  bool locked = false;
  float cpu_percent = 0;
  std::uint32_t mem_used_mb = 0;
  std::uint32_t mem_total_mb = 0;
  bool student_app = false;
  std::optional<PowerCountdown> power;
  bool internet_off = false;
  std::vector<std::string> blocked;
  bool can_control = false;
  bool user_admin = false;
  static constexpr std::string_view kName = "AgentState";
  static constexpr auto members() {
    return std::tuple{optional("user", &AgentState::user),
                      optional("app", &AgentState::app),
                      required("locked", &AgentState::locked),
                      required("cpu_percent", &AgentState::cpu_percent),
                      required("mem_used_mb", &AgentState::mem_used_mb),
                      required("mem_total_mb", &AgentState::mem_total_mb),
                      defaulted("student_app", &AgentState::student_app),
                      optional("power", &AgentState::power),
                      defaulted("internet_off", &AgentState::internet_off),
                      defaulted("blocked", &AgentState::blocked),
                      defaulted("can_control", &AgentState::can_control),
                      defaulted("user_admin", &AgentState::user_admin)};
  }
  bool operator==(const AgentState&) const = default;
};

// The answer to one Command; `error` says why when `ok` is false.
struct CommandAck {
  std::string command_id;
  bool ok = false;
  std::optional<std::string> error;
  static constexpr std::string_view kName = "CommandAck";
  static constexpr auto members() {
    return std::tuple{required("command_id", &CommandAck::command_id), required("ok", &CommandAck::ok),
                      optional("error", &CommandAck::error)};
  }
  bool operator==(const CommandAck&) const = default;
};

namespace agent_message {

// The first message of every connection. The agent sends the features
// "files", "power_countdown", "web" and "control".
struct Hello {
  std::uint16_t protocol = kAgentProtocol;
  DeviceInfo device;
  std::vector<std::string> features;
  static constexpr std::string_view kTag = "hello";
  static constexpr auto members() {
    return std::tuple{required("protocol", &Hello::protocol), required("device", &Hello::device),
                      defaulted("features", &Hello::features)};
  }
  bool operator==(const Hello&) const = default;
};

struct State {
  AgentState state;
  static constexpr std::string_view kTag = "state";
  static constexpr auto members() { return std::tuple{required("state", &State::state)}; }
  bool operator==(const State&) const = default;
};

struct Ack {
  CommandAck ack;
  static constexpr std::string_view kTag = "ack";
  static constexpr auto members() { return std::tuple{required("ack", &Ack::ack)}; }
  bool operator==(const Ack&) const = default;
};

struct HandRaised {
  std::optional<std::string> note;
  static constexpr std::string_view kTag = "hand_raised";
  static constexpr auto members() { return std::tuple{optional("note", &HandRaised::note)}; }
  bool operator==(const HandRaised&) const = default;
};

struct HandLowered {
  static constexpr std::string_view kTag = "hand_lowered";
  static constexpr auto members() { return std::tuple{}; }
  bool operator==(const HandLowered&) const = default;
};

// A certificate request for a renewed client certificate, PEM text.
struct Renew {
  std::string csr_pem;
  static constexpr std::string_view kTag = "renew";
  static constexpr auto members() { return std::tuple{required("csr_pem", &Renew::csr_pem)}; }
  bool operator==(const Renew&) const = default;
};

// How the delivery of one share to the student goes.
struct FilesStatus {
  std::string share_id;
  DeliveryStatus status = DeliveryStatus::sending;
  std::optional<std::string> error;
  static constexpr std::string_view kTag = "files_status";
  static constexpr auto members() {
    return std::tuple{required("share_id", &FilesStatus::share_id), required("status", &FilesStatus::status),
                      optional("error", &FilesStatus::error)};
  }
  bool operator==(const FilesStatus&) const = default;
};

}  // namespace agent_message

using AgentMessage =
    std::variant<agent_message::Hello, agent_message::State, agent_message::Ack, agent_message::HandRaised,
                 agent_message::HandLowered, agent_message::Renew, agent_message::FilesStatus>;

template <>
struct TaggedTraits<AgentMessage> {
  static constexpr std::string_view kName = "AgentMessage";
  static constexpr std::string_view kTagKey = "type";
  static constexpr bool kIndexTags = false;
};

// The features every agent of this release announces in its hello.
std::vector<std::string> agent_features();

// The JSON text of one agent message: compact, "type" first, every field in
// declaration order (an absent value as null). Never fails.
std::string write_agent_message(const AgentMessage& message);

// The hub's reader of one text message. Fails with invalid_input and the
// reading error's text ("missing field `locked`", "trailing characters at
// line 1 column 40", ...), and a state report whose cpu_percent narrows to a
// value that is not finite with "cpu_percent is not a finite number".
[[nodiscard]] Result<AgentMessage> read_agent_message(std::string_view text);

// Writes the member "device" holding `info` into a JSON object being written:
// a "," first unless the object has no member yet (`out` ends in "{").
void write_device_info(std::string& out, const DeviceInfo& info);

}  // namespace lab::protocol
