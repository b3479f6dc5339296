#pragma once

// The console protocol's view records and the requests and events that carry
// them: PC views, the seating grid, pairing, update offers, file shares,
// classes, the audit trail and usage reports. Every type describes itself for
// the JSON codec (describe.hpp); the codec reads and writes them.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "protocol/actions.hpp"
#include "protocol/agent.hpp"
#include "protocol/describe.hpp"

namespace lab::protocol {

// ---------------------------------------------------------------------------
// Agent-reported values shared with the console protocol (Hardware is in
// agent.hpp).

// A PC's state of receiving one share's files.
enum class DeliveryStatus : std::uint8_t { sending, waiting, delivered, failed };
constexpr std::array<std::string_view, 4> enum_names(DeliveryStatus) {
  return {"sending", "waiting", "delivered", "failed"};
}

// ---------------------------------------------------------------------------
// PC state views.

// Whether the hub can reach a PC: "online" (agent connected and heard from
// recently), "offline", or "missing" (the agent is silent but the PC answers
// the hub's probe).
enum class Presence : std::uint8_t { online, offline, missing };
constexpr std::array<std::string_view, 3> enum_names(Presence) {
  return {"online", "offline", "missing"};
}

// A student's raised hand. A second raise keeps `since` and replaces the note.
struct HandRaise {
  std::optional<std::string> note;
  std::uint64_t since = 0;
  static constexpr std::string_view kName = "HandRaise";
  static constexpr auto members() {
    return std::tuple{optional("note", &HandRaise::note), required("since", &HandRaise::since)};
  }
  bool operator==(const HandRaise&) const = default;
};

// A power action counting down on a PC; `at` is when it happens (hub clock).
struct PowerPending {
  PowerOp op = PowerOp::shutdown;
  std::uint64_t at = 0;
  static constexpr std::string_view kName = "PowerPending";
  static constexpr auto members() {
    return std::tuple{required("op", &PowerPending::op), required("at", &PowerPending::at)};
  }
  bool operator==(const PowerPending&) const = default;
};

// One PC as every console sees it. The console-side reader gives the last
// six members defaults: they may be absent from an object and left off the
// end of the array form (at least the first 16 elements are needed).
struct DeviceView {
  std::string id;
  std::string hostname;
  std::optional<std::string> name;
  std::string os;
  std::string agent_version;
  Presence presence = Presence::offline;
  std::optional<std::string> user;
  std::optional<std::string> app;
  bool locked = false;
  std::optional<HandRaise> hand;
  float cpu_percent = 0.0F;  // written as null when not finite; null is never read
  std::uint32_t mem_used_mb = 0;
  std::uint32_t mem_total_mb = 0;
  bool student_app = false;
  std::uint64_t last_seen = 0;
  std::optional<Hardware> hardware;
  std::optional<PowerPending> power;
  bool internet_off = false;
  std::vector<std::string> blocked;
  bool can_control = false;
  std::optional<std::string> controlled_by;
  bool user_admin = false;
  static constexpr std::string_view kName = "DeviceView";
  static constexpr auto members() {
    return std::tuple{required("id", &DeviceView::id),
                      required("hostname", &DeviceView::hostname),
                      optional("name", &DeviceView::name),
                      required("os", &DeviceView::os),
                      required("agent_version", &DeviceView::agent_version),
                      required("presence", &DeviceView::presence),
                      optional("user", &DeviceView::user),
                      optional("app", &DeviceView::app),
                      required("locked", &DeviceView::locked),
                      optional("hand", &DeviceView::hand),
                      required("cpu_percent", &DeviceView::cpu_percent),
                      required("mem_used_mb", &DeviceView::mem_used_mb),
                      required("mem_total_mb", &DeviceView::mem_total_mb),
                      required("student_app", &DeviceView::student_app),
                      required("last_seen", &DeviceView::last_seen),
                      optional("hardware", &DeviceView::hardware),
                      defaulted("power", &DeviceView::power),
                      defaulted("internet_off", &DeviceView::internet_off),
                      defaulted("blocked", &DeviceView::blocked),
                      defaulted("can_control", &DeviceView::can_control),
                      defaulted("controlled_by", &DeviceView::controlled_by),
                      defaulted("user_admin", &DeviceView::user_admin)};
  }
  bool operator==(const DeviceView&) const = default;
};

// Puts the PCs of a snapshot in the order consoles show them: PCs with a
// teacher's name first, then the others; within each group by the full
// Unicode lower-casing of the name (the host name when there is none),
// compared byte by byte; ties by id.
void sort_snapshot(std::vector<DeviceView>& devices);

// ---------------------------------------------------------------------------
// The seating grid.

// One desk, counted from 0.
struct Seat {
  std::uint8_t row = 0;
  std::uint8_t col = 0;
  static constexpr std::string_view kName = "Seat";
  static constexpr auto members() { return std::tuple{required("row", &Seat::row), required("col", &Seat::col)}; }
  bool operator==(const Seat&) const = default;
};

// One PC on one desk.
struct Placement {
  std::string device_id;
  Seat seat;
  static constexpr std::string_view kName = "Placement";
  static constexpr auto members() {
    return std::tuple{required("device_id", &Placement::device_id), required("seat", &Placement::seat)};
  }
  bool operator==(const Placement&) const = default;
};

// The lab's seating grid; `seats` in the order the PCs were placed. The hub
// also saves it as its setting "room" in this JSON form.
struct Room {
  std::uint8_t rows = 0;
  std::uint8_t cols = 0;
  std::vector<Placement> seats;
  static constexpr std::string_view kName = "Room";
  static constexpr auto members() {
    return std::tuple{required("rows", &Room::rows), required("cols", &Room::cols), required("seats", &Room::seats)};
  }
  bool operator==(const Room&) const = default;
};

// ---------------------------------------------------------------------------
// Pairing.

// One PC waiting for an admin's decision; `id` is the hub's pairing id (a
// UUID), not the device id.
struct PairingRequestView {
  std::string id;
  std::string hostname;
  std::string os;
  std::optional<std::string> mac;
  std::optional<Hardware> hardware;
  std::uint64_t asked_at = 0;
  static constexpr std::string_view kName = "PairingRequestView";
  static constexpr auto members() {
    return std::tuple{required("id", &PairingRequestView::id),
                      required("hostname", &PairingRequestView::hostname),
                      required("os", &PairingRequestView::os),
                      optional("mac", &PairingRequestView::mac),
                      optional("hardware", &PairingRequestView::hardware),
                      required("asked_at", &PairingRequestView::asked_at)};
  }
  bool operator==(const PairingRequestView&) const = default;
};

// The pairing state: the open window's code and deadline (none when no
// window is open), its failed attempts and the waiting PCs, oldest first.
struct PairingView {
  std::optional<std::string> code;  // six digits, see pairing_code_text
  std::optional<std::uint64_t> expires_at;
  std::uint32_t failures = 0;
  std::vector<PairingRequestView> waiting;
  static constexpr std::string_view kName = "PairingView";
  static constexpr auto members() {
    return std::tuple{optional("code", &PairingView::code), optional("expires_at", &PairingView::expires_at),
                      required("failures", &PairingView::failures), required("waiting", &PairingView::waiting)};
  }
  bool operator==(const PairingView&) const = default;
};

// The pairing code as it travels: six decimal digits with leading zeros kept
// (7 gives "000007"). `code` must be at most 999999.
std::string pairing_code_text(std::uint32_t code);

// ---------------------------------------------------------------------------
// Update offers.

// The signed agent update the hub offers; `ploven` is true when the built-in
// release key alone verifies it.
struct UpdateOffer {
  std::string version;
  std::uint64_t size = 0;
  bool ploven = false;
  static constexpr std::string_view kName = "UpdateOffer";
  static constexpr auto members() {
    return std::tuple{required("version", &UpdateOffer::version), required("size", &UpdateOffer::size),
                      required("ploven", &UpdateOffer::ploven)};
  }
  bool operator==(const UpdateOffer&) const = default;
};

// ---------------------------------------------------------------------------
// File shares.

// One file of a share: the name it is saved under on each PC and its size.
struct FileOffer {
  std::string name;
  std::uint64_t size = 0;
  static constexpr std::string_view kName = "FileOffer";
  static constexpr auto members() {
    return std::tuple{required("name", &FileOffer::name), required("size", &FileOffer::size)};
  }
  bool operator==(const FileOffer&) const = default;
};

// One receiving PC of a share; `error` is none unless `status` is failed.
struct ShareTarget {
  std::string device_id;
  DeliveryStatus status = DeliveryStatus::sending;
  std::optional<std::string> error;
  static constexpr std::string_view kName = "ShareTarget";
  static constexpr auto members() {
    return std::tuple{required("device_id", &ShareTarget::device_id), required("status", &ShareTarget::status),
                      optional("error", &ShareTarget::error)};
  }
  bool operator==(const ShareTarget&) const = default;
};

// The state of one share; targets in ascending byte order of device id.
struct ShareView {
  std::string id;
  std::string by;
  std::uint64_t at = 0;
  std::vector<FileOffer> files;
  std::vector<ShareTarget> targets;
  bool uploaded = false;
  bool done = false;
  static constexpr std::string_view kName = "ShareView";
  static constexpr auto members() {
    return std::tuple{required("id", &ShareView::id),           required("by", &ShareView::by),
                      required("at", &ShareView::at),           required("files", &ShareView::files),
                      required("targets", &ShareView::targets), required("uploaded", &ShareView::uploaded),
                      required("done", &ShareView::done)};
  }
  bool operator==(const ShareView&) const = default;
};

// ---------------------------------------------------------------------------
// Classes and the audit trail.

// The running class: its name, the account that started it and when.
struct ClassView {
  std::string name;
  std::string by;
  std::uint64_t since = 0;
  static constexpr std::string_view kName = "ClassView";
  static constexpr auto members() {
    return std::tuple{required("name", &ClassView::name), required("by", &ClassView::by),
                      required("since", &ClassView::since)};
  }
  bool operator==(const ClassView&) const = default;
};

// Writes a ClassView as the compact object {"name","by","since"}; the hub
// uses it for the `class` event and to store the running class.
std::string write_class_view(const ClassView& view);

// One entry of the audit trail, without its hash chain.
struct AuditEntry {
  std::uint64_t id = 0;
  std::uint64_t at = 0;
  std::string actor;
  std::string action;
  std::string targets;
  std::uint32_t sent = 0;
  std::uint32_t ok = 0;
  std::optional<std::string> detail;
  static constexpr std::string_view kName = "AuditEntry";
  static constexpr auto members() {
    return std::tuple{required("id", &AuditEntry::id),           required("at", &AuditEntry::at),
                      required("actor", &AuditEntry::actor),     required("action", &AuditEntry::action),
                      required("targets", &AuditEntry::targets), required("sent", &AuditEntry::sent),
                      required("ok", &AuditEntry::ok),           optional("detail", &AuditEntry::detail)};
  }
  bool operator==(const AuditEntry&) const = default;
};

// ---------------------------------------------------------------------------
// Usage reports.

// Whether usage reports are on, whether this hub sends them at all, and the
// last success or failure.
struct UsageView {
  bool on = false;
  bool sends = false;
  std::optional<std::uint64_t> last_sent;
  std::optional<std::string> last_error;
  static constexpr std::string_view kName = "UsageView";
  static constexpr auto members() {
    return std::tuple{required("on", &UsageView::on), required("sends", &UsageView::sends),
                      optional("last_sent", &UsageView::last_sent), optional("last_error", &UsageView::last_error)};
  }
  bool operator==(const UsageView&) const = default;
};

// ---------------------------------------------------------------------------
// Requests (ConsoleMessage variants).

namespace msg {

struct RenamePc {
  std::string request_id;
  std::string device_id;
  std::string name;
  static constexpr std::string_view kTag = "rename_pc";
  static constexpr auto members() {
    return std::tuple{required("request_id", &RenamePc::request_id), required("device_id", &RenamePc::device_id),
                      required("name", &RenamePc::name)};
  }
  bool operator==(const RenamePc&) const = default;
};

struct Unpair {
  std::string request_id;
  std::string device_id;
  static constexpr std::string_view kTag = "unpair";
  static constexpr auto members() {
    return std::tuple{required("request_id", &Unpair::request_id), required("device_id", &Unpair::device_id)};
  }
  bool operator==(const Unpair&) const = default;
};

struct SetRoom {
  std::string request_id;
  std::uint8_t rows = 0;
  std::uint8_t cols = 0;
  static constexpr std::string_view kTag = "set_room";
  static constexpr auto members() {
    return std::tuple{required("request_id", &SetRoom::request_id), required("rows", &SetRoom::rows),
                      required("cols", &SetRoom::cols)};
  }
  bool operator==(const SetRoom&) const = default;
};

// `seat` none takes the PC off the grid; the console writes it as null.
struct SetSeat {
  std::string request_id;
  std::string device_id;
  std::optional<Seat> seat;
  static constexpr std::string_view kTag = "set_seat";
  static constexpr auto members() {
    return std::tuple{required("request_id", &SetSeat::request_id), required("device_id", &SetSeat::device_id),
                      optional("seat", &SetSeat::seat)};
  }
  bool operator==(const SetSeat&) const = default;
};

struct OpenPairing {
  std::string request_id;
  static constexpr std::string_view kTag = "open_pairing";
  static constexpr auto members() { return std::tuple{required("request_id", &OpenPairing::request_id)}; }
  bool operator==(const OpenPairing&) const = default;
};

struct ClosePairing {
  std::string request_id;
  static constexpr std::string_view kTag = "close_pairing";
  static constexpr auto members() { return std::tuple{required("request_id", &ClosePairing::request_id)}; }
  bool operator==(const ClosePairing&) const = default;
};

struct ApprovePairing {
  std::string request_id;
  std::string pairing_id;
  static constexpr std::string_view kTag = "approve_pairing";
  static constexpr auto members() {
    return std::tuple{required("request_id", &ApprovePairing::request_id),
                      required("pairing_id", &ApprovePairing::pairing_id)};
  }
  bool operator==(const ApprovePairing&) const = default;
};

struct RejectPairing {
  std::string request_id;
  std::string pairing_id;
  static constexpr std::string_view kTag = "reject_pairing";
  static constexpr auto members() {
    return std::tuple{required("request_id", &RejectPairing::request_id),
                      required("pairing_id", &RejectPairing::pairing_id)};
  }
  bool operator==(const RejectPairing&) const = default;
};

struct CheckUpdate {
  std::string request_id;
  static constexpr std::string_view kTag = "check_update";
  static constexpr auto members() { return std::tuple{required("request_id", &CheckUpdate::request_id)}; }
  bool operator==(const CheckUpdate&) const = default;
};

struct SetUsageReports {
  std::string request_id;
  bool on = false;
  static constexpr std::string_view kTag = "set_usage_reports";
  static constexpr auto members() {
    return std::tuple{required("request_id", &SetUsageReports::request_id), required("on", &SetUsageReports::on)};
  }
  bool operator==(const SetUsageReports&) const = default;
};

struct PreviewUsageReport {
  std::string request_id;
  static constexpr std::string_view kTag = "preview_usage_report";
  static constexpr auto members() { return std::tuple{required("request_id", &PreviewUsageReport::request_id)}; }
  bool operator==(const PreviewUsageReport&) const = default;
};

// `targets` empty means every online PC; a file's index in `files` is its
// index in the upload frames.
struct ShareFiles {
  std::string request_id;
  std::string share_id;
  std::vector<std::string> targets;
  std::vector<FileOffer> files;
  static constexpr std::string_view kTag = "share_files";
  static constexpr auto members() {
    return std::tuple{required("request_id", &ShareFiles::request_id), required("share_id", &ShareFiles::share_id),
                      required("targets", &ShareFiles::targets), required("files", &ShareFiles::files)};
  }
  bool operator==(const ShareFiles&) const = default;
};

struct StartClass {
  std::string request_id;
  std::string name;
  static constexpr std::string_view kTag = "start_class";
  static constexpr auto members() {
    return std::tuple{required("request_id", &StartClass::request_id), required("name", &StartClass::name)};
  }
  bool operator==(const StartClass&) const = default;
};

struct EndClass {
  std::string request_id;
  static constexpr std::string_view kTag = "end_class";
  static constexpr auto members() { return std::tuple{required("request_id", &EndClass::request_id)}; }
  bool operator==(const EndClass&) const = default;
};

// One page of the audit trail. `offset`, `who` and `action` may be absent,
// also from the end of the array form (then 0, none, none); `who` and
// `action` may be null as well. The writer leaves `who` and `action` out when
// they are none, never writing null.
struct Audit {
  std::string request_id;
  std::uint32_t limit = 0;
  std::uint32_t offset = 0;
  std::optional<std::string> who;
  std::optional<std::string> action;
  static constexpr std::string_view kTag = "audit";
  static constexpr auto members() {
    return std::tuple{required("request_id", &Audit::request_id), required("limit", &Audit::limit),
                      defaulted("offset", &Audit::offset), defaulted("who", &Audit::who, Write::omit_when_none),
                      defaulted("action", &Audit::action, Write::omit_when_none)};
  }
  bool operator==(const Audit&) const = default;
};

}  // namespace msg

// ---------------------------------------------------------------------------
// Events (ConsoleEvent variants).

namespace ev {

struct Pairing {
  PairingView pairing;
  static constexpr std::string_view kTag = "pairing";
  static constexpr auto members() { return std::tuple{required("pairing", &Pairing::pairing)}; }
  bool operator==(const Pairing&) const = default;
};

struct Room {
  protocol::Room room;
  static constexpr std::string_view kTag = "room";
  static constexpr auto members() { return std::tuple{required("room", &Room::room)}; }
  bool operator==(const Room&) const = default;
};

// `request_id` is the answered check_update's, none when the event answers
// nothing; `folder` is none for a hub that keeps no data folder.
struct Update {
  std::optional<std::string> request_id;
  std::optional<UpdateOffer> offer;
  std::optional<std::string> folder;
  static constexpr std::string_view kTag = "update";
  static constexpr auto members() {
    return std::tuple{optional("request_id", &Update::request_id), optional("offer", &Update::offer),
                      optional("folder", &Update::folder)};
  }
  bool operator==(const Update&) const = default;
};

struct Usage {
  UsageView usage;
  static constexpr std::string_view kTag = "usage";
  static constexpr auto members() { return std::tuple{required("usage", &Usage::usage)}; }
  bool operator==(const Usage&) const = default;
};

// `report` is the indented report text, empty when it could not be built.
struct UsagePreview {
  std::string request_id;
  std::string report;
  static constexpr std::string_view kTag = "usage_preview";
  static constexpr auto members() {
    return std::tuple{required("request_id", &UsagePreview::request_id), required("report", &UsagePreview::report)};
  }
  bool operator==(const UsagePreview&) const = default;
};

// Every PC the hub knows, in the order of sort_snapshot.
struct Snapshot {
  std::vector<DeviceView> devices;
  static constexpr std::string_view kTag = "snapshot";
  static constexpr auto members() { return std::tuple{required("devices", &Snapshot::devices)}; }
  bool operator==(const Snapshot&) const = default;
};

struct Device {
  DeviceView device;
  static constexpr std::string_view kTag = "device";
  static constexpr auto members() { return std::tuple{required("device", &Device::device)}; }
  bool operator==(const Device&) const = default;
};

struct Share {
  ShareView share;
  static constexpr std::string_view kTag = "share";
  static constexpr auto members() { return std::tuple{required("share", &Share::share)}; }
  bool operator==(const Share&) const = default;
};

// The running class, none when no class runs (written as null).
struct Class {
  std::optional<ClassView> class_;
  static constexpr std::string_view kTag = "class";
  static constexpr auto members() { return std::tuple{optional("class", &Class::class_)}; }
  bool operator==(const Class&) const = default;
};

// One page of the audit trail; `total` counts every matching entry and is 0
// when absent.
struct Audit {
  std::string request_id;
  std::vector<AuditEntry> entries;
  std::uint32_t total = 0;
  static constexpr std::string_view kTag = "audit";
  static constexpr auto members() {
    return std::tuple{required("request_id", &Audit::request_id), required("entries", &Audit::entries),
                      defaulted("total", &Audit::total)};
  }
  bool operator==(const Audit&) const = default;
};

}  // namespace ev

}  // namespace lab::protocol
