#pragma once

// The JSON messages between the agent and a student app, one per 'J' frame
// (session_frame.hpp). The agent writes ToSession and reads FromSession; the
// student app does the opposite. Writers are compact, "type" first, every
// field in declaration order, an absent value as null; they cannot fail.
// Readers take one JSON object (the tag anywhere, only white space after
// it), 128 levels of nesting and not 129, and refuse the whole message with
// the reading error's text and " at line L column C". Pure; any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>
#include <vector>

#include "base/error.hpp"
#include "protocol/actions.hpp"
#include "protocol/describe.hpp"
#include "protocol/hub_message.hpp"
#include "protocol/records.hpp"

namespace lab::protocol {

// The session protocol this release speaks; an app that says another
// number in its hello is refused.
inline constexpr std::uint16_t kSessionProtocol = 1;

// A power action pending on the PC: what, and when it runs (ms since 1970).
struct PowerNotice {
  PowerOp op = PowerOp::shutdown;
  std::uint64_t at = 0;
  static constexpr std::string_view kName = "PowerNotice";
  static constexpr auto members() {
    return std::tuple{required("op", &PowerNotice::op), required("at", &PowerNotice::at)};
  }
  bool operator==(const PowerNotice&) const = default;
};

// What the agent knows of the PC's session; every app is shown all of it.
// A fresh status has every flag false, every optional none and no sites.
struct SessionStatus {
  std::optional<std::string> lab;
  bool locked = false;
  std::optional<std::string> lock_message;
  bool blank = false;
  bool watched = false;
  bool live = false;
  bool hand_raised = false;
  std::optional<std::string> hand_note;
  std::optional<PresentMode> presenting;
  std::optional<PowerNotice> power;
  bool controlled = false;
  bool internet_off = false;
  std::vector<std::string> blocked;
  static constexpr std::string_view kName = "SessionStatus";
  static constexpr auto members() {
    return std::tuple{optional("lab", &SessionStatus::lab),
                      required("locked", &SessionStatus::locked),
                      optional("lock_message", &SessionStatus::lock_message),
                      defaulted("blank", &SessionStatus::blank),
                      required("watched", &SessionStatus::watched),
                      defaulted("live", &SessionStatus::live),
                      required("hand_raised", &SessionStatus::hand_raised),
                      optional("hand_note", &SessionStatus::hand_note),
                      optional("presenting", &SessionStatus::presenting),
                      optional("power", &SessionStatus::power),
                      defaulted("controlled", &SessionStatus::controlled),
                      defaulted("internet_off", &SessionStatus::internet_off),
                      defaulted("blocked", &SessionStatus::blocked)};
  }
  bool operator==(const SessionStatus&) const = default;
};

namespace to_session {

struct Status {
  SessionStatus status;
  static constexpr std::string_view kTag = "status";
  static constexpr auto members() { return std::tuple{required("status", &Status::status)}; }
  bool operator==(const Status&) const = default;
};

// One message of the teacher: its id, its text, when the agent took it.
struct Message {
  std::string id;
  std::string text;
  std::uint64_t at = 0;
  static constexpr std::string_view kTag = "message";
  static constexpr auto members() {
    return std::tuple{required("id", &Message::id), required("text", &Message::text), required("at", &Message::at)};
  }
  bool operator==(const Message&) const = default;
};

struct OpenUrl {
  std::string url;
  static constexpr std::string_view kTag = "open_url";
  static constexpr auto members() { return std::tuple{required("url", &OpenUrl::url)}; }
  bool operator==(const OpenUrl&) const = default;
};

// Screen pictures with these settings; none stops them.
struct Capture {
  std::optional<ThumbSettings> settings;
  static constexpr std::string_view kTag = "capture";
  static constexpr auto members() { return std::tuple{optional("settings", &Capture::settings)}; }
  bool operator==(const Capture&) const = default;
};

// A file share is coming; its files' bytes follow as 'F' frames, in order.
struct Files {
  std::string share_id;
  std::string from;
  std::vector<FileOffer> files;
  static constexpr std::string_view kTag = "files";
  static constexpr auto members() {
    return std::tuple{required("share_id", &Files::share_id), required("from", &Files::from),
                      required("files", &Files::files)};
  }
  bool operator==(const Files&) const = default;
};

// The teacher's input, already checked (check_input_events).
struct Input {
  std::vector<InputEvent> events;
  static constexpr std::string_view kTag = "input";
  static constexpr auto members() { return std::tuple{required("events", &Input::events)}; }
  bool operator==(const Input&) const = default;
};

}  // namespace to_session

using ToSession = std::variant<to_session::Status, to_session::Message, to_session::OpenUrl, to_session::Capture,
                               to_session::Files, to_session::Input>;

template <>
struct TaggedTraits<ToSession> {
  static constexpr std::string_view kName = "ToSession";
  static constexpr std::string_view kTagKey = "type";
  static constexpr bool kIndexTags = false;
};

namespace from_session {

// The first message of every connection.
struct Hello {
  std::uint16_t protocol = kSessionProtocol;
  std::string version;
  std::optional<std::string> capture;
  bool slides = false;
  bool files = false;
  bool control = false;
  static constexpr std::string_view kTag = "hello";
  static constexpr auto members() {
    return std::tuple{required("protocol", &Hello::protocol), required("version", &Hello::version),
                      optional("capture", &Hello::capture),   defaulted("slides", &Hello::slides),
                      defaulted("files", &Hello::files),      defaulted("control", &Hello::control)};
  }
  bool operator==(const Hello&) const = default;
};

// How a file share went: none when every file was saved, else why not.
struct FilesSaved {
  std::string share_id;
  std::optional<std::string> error;
  static constexpr std::string_view kTag = "files_saved";
  static constexpr auto members() {
    return std::tuple{required("share_id", &FilesSaved::share_id), optional("error", &FilesSaved::error)};
  }
  bool operator==(const FilesSaved&) const = default;
};

struct RaiseHand {
  std::optional<std::string> note;
  static constexpr std::string_view kTag = "raise_hand";
  static constexpr auto members() { return std::tuple{optional("note", &RaiseHand::note)}; }
  bool operator==(const RaiseHand&) const = default;
};

struct LowerHand {
  static constexpr std::string_view kTag = "lower_hand";
  static constexpr auto members() { return std::tuple{}; }
  bool operator==(const LowerHand&) const = default;
};

// The program in front on the student's desktop; none when unknown.
struct ActiveApp {
  std::optional<std::string> app;
  static constexpr std::string_view kTag = "active_app";
  static constexpr auto members() { return std::tuple{optional("app", &ActiveApp::app)}; }
  bool operator==(const ActiveApp&) const = default;
};

}  // namespace from_session

using FromSession = std::variant<from_session::Hello, from_session::FilesSaved, from_session::RaiseHand,
                                 from_session::LowerHand, from_session::ActiveApp>;

template <>
struct TaggedTraits<FromSession> {
  static constexpr std::string_view kName = "FromSession";
  static constexpr std::string_view kTagKey = "type";
  static constexpr bool kIndexTags = false;
};

// The nesting a reader takes by default: 128 levels read, the 129th refused.
inline constexpr int kSessionMaxDepth = 128;

// The JSON text of a message (compact, "type" first).
std::string write_to_session(const ToSession& message);
std::string write_from_session(const FromSession& message);

// The whole 'J' frame of a message. A text over the frame limit is a bug.
std::string encode_to_session(const ToSession& message);
std::string encode_from_session(const FromSession& message);

// Readers of one 'J' payload. Fail with invalid_input and the reader's text.
[[nodiscard]] Result<ToSession> decode_to_session(std::string_view payload, int max_depth = kSessionMaxDepth);
[[nodiscard]] Result<FromSession> decode_from_session(std::string_view payload, int max_depth = kSessionMaxDepth);

}  // namespace lab::protocol
