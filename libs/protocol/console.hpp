#pragma once

// The console protocol's two top-level types: ConsoleMessage, every request
// a console sends to the hub, and ConsoleEvent, every event the hub sends to
// a console. Both are tagged by "type". This header declares the greeting,
// sign-in, account, command, remote-view and presenting variants with their
// records; the view-record variants come from records.hpp.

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
#include "protocol/records.hpp"

namespace lab::protocol {

// The console protocol number this hub and its consoles speak.
inline constexpr std::uint16_t kConsoleProtocol = 1;

// An account's role. Lab admins may also make the admin-only requests.
enum class Role : std::uint8_t { admin, teacher };
constexpr std::array<std::string_view, 2> enum_names(Role) {
  return {"admin", "teacher"};
}

struct UserView {
  std::string name;
  Role role = Role::teacher;

  static constexpr std::string_view kName = "UserView";
  static constexpr auto members() {
    return std::tuple{required("name", &UserView::name), required("role", &UserView::role)};
  }
  bool operator==(const UserView&) const = default;
};

// The outcome of setup, login or resume: either ok with `user` and `token`
// (64 lower-case hex digits), or a refusal with `error`. All four members are
// always written.
struct AuthResult {
  bool ok = false;
  std::optional<std::string> error;
  std::optional<UserView> user;
  std::optional<std::string> token;

  static constexpr std::string_view kName = "AuthResult";
  static constexpr auto members() {
    return std::tuple{required("ok", &AuthResult::ok), optional("error", &AuthResult::error),
                      optional("user", &AuthResult::user), optional("token", &AuthResult::token)};
  }
  bool operator==(const AuthResult&) const = default;
};

// One account of the lab; `last_login` none (written null) when it never signed in.
struct AccountView {
  std::string name;
  Role role = Role::teacher;
  std::uint64_t created = 0;
  std::optional<std::uint64_t> last_login;

  static constexpr std::string_view kName = "AccountView";
  static constexpr auto members() {
    return std::tuple{required("name", &AccountView::name), required("role", &AccountView::role),
                      required("created", &AccountView::created), optional("last_login", &AccountView::last_login)};
  }
  bool operator==(const AccountView&) const = default;
};

// One PC that did not succeed; `device_id` "*" fails the whole request.
struct CommandFailure {
  std::string device_id;
  std::string error;

  static constexpr std::string_view kName = "CommandFailure";
  static constexpr auto members() {
    return std::tuple{required("device_id", &CommandFailure::device_id), required("error", &CommandFailure::error)};
  }
  bool operator==(const CommandFailure&) const = default;
};

// The answer to command, wake and update_pcs: `sent` = `ok` + failures.
struct CommandResult {
  std::string request_id;
  std::string action;
  std::uint32_t sent = 0;
  std::uint32_t ok = 0;
  std::vector<CommandFailure> failed;

  static constexpr std::string_view kName = "CommandResult";
  static constexpr auto members() {
    return std::tuple{required("request_id", &CommandResult::request_id), required("action", &CommandResult::action),
                      required("sent", &CommandResult::sent), required("ok", &CommandResult::ok),
                      required("failed", &CommandResult::failed)};
  }
  bool operator==(const CommandResult&) const = default;
};

// The running presentation; `targets` sorted, empty for every PC.
struct PresentationView {
  std::string by;
  PresentMode mode = PresentMode::full_screen;
  std::vector<std::string> targets;
  std::uint64_t since = 0;

  static constexpr std::string_view kName = "PresentationView";
  static constexpr auto members() {
    return std::tuple{required("by", &PresentationView::by), required("mode", &PresentationView::mode),
                      required("targets", &PresentationView::targets), required("since", &PresentationView::since)};
  }
  bool operator==(const PresentationView&) const = default;
};

namespace msg {

struct Hello {
  std::uint16_t protocol = 0;
  static constexpr std::string_view kTag = "hello";
  static constexpr auto members() { return std::tuple{required("protocol", &Hello::protocol)}; }
  bool operator==(const Hello&) const = default;
};

// `targets` empty means every online PC.
struct Command {
  std::string request_id;
  std::vector<std::string> targets;
  Action action;
  static constexpr std::string_view kTag = "command";
  static constexpr auto members() {
    return std::tuple{required("request_id", &Command::request_id), required("targets", &Command::targets),
                      required("action", &Command::action)};
  }
  bool operator==(const Command&) const = default;
};

// `targets` empty means every offline PC whose network card address is known.
struct Wake {
  std::string request_id;
  std::vector<std::string> targets;
  static constexpr std::string_view kTag = "wake";
  static constexpr auto members() {
    return std::tuple{required("request_id", &Wake::request_id), required("targets", &Wake::targets)};
  }
  bool operator==(const Wake&) const = default;
};

// First-run set-up; a blank `lab_name` leaves the lab's name as it is.
struct Setup {
  std::string request_id;
  std::string name;
  std::string pin;
  std::string lab_name;
  static constexpr std::string_view kTag = "setup";
  static constexpr auto members() {
    return std::tuple{required("request_id", &Setup::request_id), required("name", &Setup::name),
                      required("pin", &Setup::pin), required("lab_name", &Setup::lab_name)};
  }
  bool operator==(const Setup&) const = default;
};

struct Login {
  std::string request_id;
  std::string name;
  std::string pin;
  static constexpr std::string_view kTag = "login";
  static constexpr auto members() {
    return std::tuple{required("request_id", &Login::request_id), required("name", &Login::name),
                      required("pin", &Login::pin)};
  }
  bool operator==(const Login&) const = default;
};

struct Resume {
  std::string request_id;
  std::string token;
  static constexpr std::string_view kTag = "resume";
  static constexpr auto members() {
    return std::tuple{required("request_id", &Resume::request_id), required("token", &Resume::token)};
  }
  bool operator==(const Resume&) const = default;
};

struct Logout {
  static constexpr std::string_view kTag = "logout";
  static constexpr auto members() { return std::tuple{}; }
  bool operator==(const Logout&) const = default;
};

struct ChangePin {
  std::string request_id;
  std::string old_pin;
  std::string new_pin;
  static constexpr std::string_view kTag = "change_pin";
  static constexpr auto members() {
    return std::tuple{required("request_id", &ChangePin::request_id), required("old_pin", &ChangePin::old_pin),
                      required("new_pin", &ChangePin::new_pin)};
  }
  bool operator==(const ChangePin&) const = default;
};

struct AddUser {
  std::string request_id;
  std::string name;
  std::string pin;
  Role role = Role::teacher;
  static constexpr std::string_view kTag = "add_user";
  static constexpr auto members() {
    return std::tuple{required("request_id", &AddUser::request_id), required("name", &AddUser::name),
                      required("pin", &AddUser::pin), required("role", &AddUser::role)};
  }
  bool operator==(const AddUser&) const = default;
};

struct RemoveUser {
  std::string request_id;
  std::string name;
  static constexpr std::string_view kTag = "remove_user";
  static constexpr auto members() {
    return std::tuple{required("request_id", &RemoveUser::request_id), required("name", &RemoveUser::name)};
  }
  bool operator==(const RemoveUser&) const = default;
};

struct ResetPin {
  std::string request_id;
  std::string name;
  std::string pin;
  static constexpr std::string_view kTag = "reset_pin";
  static constexpr auto members() {
    return std::tuple{required("request_id", &ResetPin::request_id), required("name", &ResetPin::name),
                      required("pin", &ResetPin::pin)};
  }
  bool operator==(const ResetPin&) const = default;
};

struct RenameLab {
  std::string request_id;
  std::string name;
  static constexpr std::string_view kTag = "rename_lab";
  static constexpr auto members() {
    return std::tuple{required("request_id", &RenameLab::request_id), required("name", &RenameLab::name)};
  }
  bool operator==(const RenameLab&) const = default;
};

// Replaces the set of PCs whose thumbnails this console shows.
struct Watch {
  std::vector<std::string> devices;
  static constexpr std::string_view kTag = "watch";
  static constexpr auto members() { return std::tuple{required("devices", &Watch::devices)}; }
  bool operator==(const Watch&) const = default;
};

// The PC shown large and live; none ends the live view.
struct LiveView {
  std::optional<std::string> device;
  static constexpr std::string_view kTag = "live_view";
  static constexpr auto members() { return std::tuple{optional("device", &LiveView::device)}; }
  bool operator==(const LiveView&) const = default;
};

// Offers the hub's signed update to online PCs running an older agent.
struct UpdatePcs {
  std::string request_id;
  std::vector<std::string> targets;
  static constexpr std::string_view kTag = "update_pcs";
  static constexpr auto members() {
    return std::tuple{required("request_id", &UpdatePcs::request_id), required("targets", &UpdatePcs::targets)};
  }
  bool operator==(const UpdatePcs&) const = default;
};

// `targets` empty means every PC.
struct Present {
  std::string request_id;
  std::vector<std::string> targets;
  PresentMode mode = PresentMode::full_screen;
  static constexpr std::string_view kTag = "present";
  static constexpr auto members() {
    return std::tuple{required("request_id", &Present::request_id), required("targets", &Present::targets),
                      required("mode", &Present::mode)};
  }
  bool operator==(const Present&) const = default;
};

struct StopPresenting {
  std::string request_id;
  static constexpr std::string_view kTag = "stop_presenting";
  static constexpr auto members() { return std::tuple{required("request_id", &StopPresenting::request_id)}; }
  bool operator==(const StopPresenting&) const = default;
};

// Takes over a PC's keyboard and mouse; `device` none gives control back.
struct Control {
  std::string request_id;
  std::optional<std::string> device;
  static constexpr std::string_view kTag = "control";
  static constexpr auto members() {
    return std::tuple{required("request_id", &Control::request_id), optional("device", &Control::device)};
  }
  bool operator==(const Control&) const = default;
};

// Input for the PC this console controls. The codec takes any values; the
// hub's limits are check_input_events (actions.hpp).
struct Input {
  std::string device;
  std::vector<InputEvent> events;
  static constexpr std::string_view kTag = "input";
  static constexpr auto members() {
    return std::tuple{required("device", &Input::device), required("events", &Input::events)};
  }
  bool operator==(const Input&) const = default;
};

}  // namespace msg

namespace ev {

// Sent first on every console connection. `version` reads as "" when absent.
struct Welcome {
  std::uint16_t protocol = kConsoleProtocol;
  std::string lab_name;
  bool needs_setup = false;
  std::string lab_fingerprint;
  std::string version;
  static constexpr std::string_view kTag = "welcome";
  static constexpr auto members() {
    return std::tuple{required("protocol", &Welcome::protocol), required("lab_name", &Welcome::lab_name),
                      required("needs_setup", &Welcome::needs_setup),
                      required("lab_fingerprint", &Welcome::lab_fingerprint), defaulted("version", &Welcome::version)};
  }
  bool operator==(const Welcome&) const = default;
};

struct Auth {
  std::string request_id;
  AuthResult result;
  static constexpr std::string_view kTag = "auth";
  static constexpr auto members() {
    return std::tuple{required("request_id", &Auth::request_id), required("result", &Auth::result)};
  }
  bool operator==(const Auth&) const = default;
};

struct SignedOut {
  std::string reason;
  static constexpr std::string_view kTag = "signed_out";
  static constexpr auto members() { return std::tuple{required("reason", &SignedOut::reason)}; }
  bool operator==(const SignedOut&) const = default;
};

// The answer to a request the hub only accepts or refuses; `error` is a
// sentence for the user, none (written null) when `ok`.
struct Done {
  std::string request_id;
  bool ok = false;
  std::optional<std::string> error;
  static constexpr std::string_view kTag = "done";
  static constexpr auto members() {
    return std::tuple{required("request_id", &Done::request_id), required("ok", &Done::ok),
                      optional("error", &Done::error)};
  }
  bool operator==(const Done&) const = default;
};

// Every account: lab admins first, then teachers, each by name without case.
struct Users {
  std::vector<AccountView> users;
  static constexpr std::string_view kTag = "users";
  static constexpr auto members() { return std::tuple{required("users", &Users::users)}; }
  bool operator==(const Users&) const = default;
};

struct Lab {
  std::string name;
  static constexpr std::string_view kTag = "lab";
  static constexpr auto members() { return std::tuple{required("name", &Lab::name)}; }
  bool operator==(const Lab&) const = default;
};

struct CommandResult {
  protocol::CommandResult result;
  static constexpr std::string_view kTag = "command_result";
  static constexpr auto members() { return std::tuple{required("result", &CommandResult::result)}; }
  bool operator==(const CommandResult&) const = default;
};

// The lab's running presentation; none (written null) when nobody presents.
struct Presenting {
  std::optional<PresentationView> presenting;
  static constexpr std::string_view kTag = "presenting";
  static constexpr auto members() { return std::tuple{optional("presenting", &Presenting::presenting)}; }
  bool operator==(const Presenting&) const = default;
};

// A refusal of hello or live_view, or of a request before a login.
struct Error {
  std::string message;
  static constexpr std::string_view kTag = "error";
  static constexpr auto members() { return std::tuple{required("message", &Error::message)}; }
  bool operator==(const Error&) const = default;
};

}  // namespace ev

// A console's request to the hub, in the protocol's declaration order.
using ConsoleMessage =
    std::variant<msg::Hello, msg::Command, msg::Wake, msg::Audit, msg::Setup, msg::Login, msg::Resume, msg::Logout,
                 msg::ChangePin, msg::AddUser, msg::RemoveUser, msg::ResetPin, msg::RenameLab, msg::OpenPairing,
                 msg::ClosePairing, msg::ApprovePairing, msg::RejectPairing, msg::RenamePc, msg::Unpair, msg::Watch,
                 msg::LiveView, msg::SetRoom, msg::SetSeat, msg::CheckUpdate, msg::UpdatePcs, msg::SetUsageReports,
                 msg::PreviewUsageReport, msg::Present, msg::StopPresenting, msg::ShareFiles, msg::StartClass,
                 msg::EndClass, msg::Control, msg::Input>;

template <>
struct TaggedTraits<ConsoleMessage> {
  static constexpr std::string_view kName = "ConsoleMessage";
  static constexpr std::string_view kTagKey = "type";
  static constexpr bool kIndexTags = false;
};

// An event from the hub to a console, in the protocol's declaration order.
using ConsoleEvent = std::variant<ev::Welcome, ev::Auth, ev::SignedOut, ev::Done, ev::Pairing, ev::Users, ev::Lab,
                                  ev::Room, ev::Update, ev::Usage, ev::UsagePreview, ev::Snapshot, ev::Device,
                                  ev::CommandResult, ev::Presenting, ev::Audit, ev::Share, ev::Class, ev::Error>;

template <>
struct TaggedTraits<ConsoleEvent> {
  static constexpr std::string_view kName = "ConsoleEvent";
  static constexpr std::string_view kTagKey = "type";
  static constexpr bool kIndexTags = false;
};

// Hub side: reads one console text frame. Errors are invalid_input with the
// codec's text ("missing field `protocol`", "unknown variant `ping`, expected
// one of `hello`, ..."); the hub drops such a frame without answer or log.
[[nodiscard]] Result<ConsoleMessage> deserialize_console_message(std::string_view text);

// Hub side: the compact JSON text of an event, "type" first. Cannot fail.
std::string write_console_event(const ConsoleEvent& event);

// Console side: the compact JSON text of a request, "type" first; the audit
// request's `who` and `action` are left out when none.
std::string serialize_console_message(const ConsoleMessage& message);

// Console side: reads one event text (errors as deserialize_console_message).
[[nodiscard]] Result<ConsoleEvent> deserialize_console_event(std::string_view text);

// The variant named by a "type" value, as the codec's tag reader finds it:
// the variant's index, or invalid_input with the unknown-variant text listing
// every tag in order.
[[nodiscard]] Result<std::size_t> console_message_tag(std::string_view tag);
[[nodiscard]] Result<std::size_t> console_event_tag(std::string_view tag);

// The "type" of a value ("hello", "command_result").
std::string_view console_message_type(const ConsoleMessage& message) noexcept;
std::string_view console_event_type(const ConsoleEvent& event) noexcept;

// The welcome the hub sends first on every connection: protocol 1 and the
// hub's version.
ev::Welcome make_welcome(std::string lab_name, bool needs_setup, std::string lab_fingerprint);

// The hub's answer to a hello whose protocol is not 1:
// "console speaks protocol {n}; this hub speaks 1". None when it is 1.
std::optional<ev::Error> hello_refusal(const msg::Hello& hello);

}  // namespace lab::protocol
