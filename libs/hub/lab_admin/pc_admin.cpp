/*
 * Carries out an admin's rename and removal of a PC. Each handler runs a `_locked` helper on the
 * blocking pool with the device table held for writing; the helper changes the store first and
 * memory only when that worked. The helper's result carries copies or the moved record out of the
 * lock, and the events, audit row and follow-up steps work from those. An error in the result ends
 * the handler before any of them.
 */
#include "hub/lab_admin/pc_admin.hpp"

#include <algorithm>
#include <utility>

#include "base/log.hpp"
#include "base/text.hpp"
#include "hub/lab_admin/room.hpp"
#include "hub/pcs/remembered_rules.hpp"
#include "hub/store/devices.hpp"

namespace lab::hub::lab_admin {
namespace {

namespace pr = protocol;

const log::Logger kLog{"lab_hub"};

constexpr std::string_view kUnknownPc = "unknown PC";

// Covers 0x00 to 0x1F, DEL (0x7F) and 0x80 to 0x9F. A space (0x20) passes.
bool is_control(char32_t c) {
  return c <= 0x1F || (c >= 0x7F && c <= 0x9F);
}

// The name people see, and the one that has to be unique: the PC's own name or, without one, its
// host name.
std::string display_name(const pr::DeviceView& view) {
  return view.name ? *view.name : view.hostname;
}

// What a rename did under "devices lock".
struct Renamed {
  // With an error, or with `changed` false, the two fields below stay empty and must not be used.
  std::optional<std::string> error;
  bool changed = false;
  pr::DeviceView view;  // the PC's view after the change
  std::string old_display;
};

// The caller holds the table exclusively for the whole call, so the uniqueness check still holds
// when the name is stored.
Renamed rename_locked(core::DeviceTable& table, store::Store& store, const std::string& device_id,
                      std::optional<std::string> name) {
  Renamed out;
  auto found = table.find(device_id);
  if (found == table.end()) {
    out.error = std::string(kUnknownPc);
    return out;
  }
  pr::DeviceView& view = found->second.pc_view;
  // The comparison is exact: for the host name "host-a", asking for "host-a" means no name, while
  // "HOST-A" is kept as a name of its own.
  if (name && *name == view.hostname) name.reset();
  if (name == view.name) return out;
  const std::string new_display = name ? *name : view.hostname;
  const std::string new_lower = text::to_lower(new_display);
  for (const auto& [id, other] : table) {
    // The PC itself is left out, so changing only the case, "front 1" to "Front 1", is not taken
    // for a clash.
    if (id != device_id && text::to_lower(display_name(other.pc_view)) == new_lower) {
      out.error = std::string("Another PC already has this name.");
      return out;
    }
  }
  auto saved = store::save_device_name(store, device_id, name);
  if (!saved) {
    kLog.warn("could not save the PC name: {} device={}", saved.error().describe(), device_id);
    out.error = std::string("Could not save the PC name.");
    return out;
  }
  // The save worked but matched no row: the store no longer has this PC although the table does,
  // so memory is left as it is.
  if (*saved == 0) {
    out.error = std::string(kUnknownPc);
    return out;
  }
  // Read before the next line overwrites the name it is made from.
  out.old_display = display_name(view);
  view.name = std::move(name);
  out.changed = true;
  out.view = view;
  return out;
}

// What the removal did under "devices lock".
struct Removed {
  std::optional<std::string> error;
  std::optional<core::DeviceRecord> record;
};

Removed remove_locked(core::DeviceTable& table, store::Store& store, const std::string& device_id) {
  auto found = table.find(device_id);
  if (found == table.end()) return {.error = std::string(kUnknownPc), .record = std::nullopt};
  if (auto revoked = store::revoke_device(store, device_id); !revoked) {
    kLog.warn("could not revoke the PC: {} device={}", revoked.error().describe(), device_id);
    return {.error = "could not revoke the PC: " + revoked.error().detail(), .record = std::nullopt};
  }
  Removed out;
  // The record is moved out before erase() destroys its place in the table; the caller still needs
  // its name and hands it to tell_pc.
  out.record = std::move(found->second);
  table.erase(found);
  return out;
}

}  // namespace

std::expected<std::string, std::string> check_pc_name(std::string_view name) {
  const std::string_view trimmed = text::trim_white_space(name);
  bool fits = text::char_count(trimmed) <= kMaxPcNameChars;
  // next_code_point moves `at` forward. The loop stops at the first control character, or where no
  // code point can be read, and the name is refused.
  for (std::size_t at = 0; fits && at < trimmed.size();) {
    auto c = text::next_code_point(trimmed, at);
    fits = c && !is_control(*c);
  }
  if (!fits) return std::unexpected(std::string("Enter a PC name of up to 32 characters."));
  return std::string(trimmed);
}

boost::asio::awaitable<std::optional<std::string>> handle_rename_pc(LabAdminParts parts, std::string actor,
                                                                    std::string device_id, std::string name) {
  auto checked = check_pc_name(name);
  if (!checked) co_return std::move(checked.error());
  std::optional<std::string> wanted;
  // An empty name stays as no value, which removes the PC's own name.
  if (!checked->empty()) wanted = std::move(*checked);
  // Waiting for the lock and writing to the database can both block, so they are kept off the
  // coroutine's thread.
  auto renaming = blocking(parts.pool, [&] {
    return parts.devices.write(
        [&](core::DeviceTable& table) { return rename_locked(table, parts.store, device_id, wanted); });
  });
  auto renamed = co_await std::move(renaming);
  // An unchanged name has no error, so this answers success without an event or an audit row.
  if (renamed.error || !renamed.changed) co_return std::move(renamed.error);
  // Worked out before the view is moved into the event.
  const std::string new_display = display_name(renamed.view);
  core::broadcast_to_consoles(parts.events, pr::ev::Device{.device = std::move(renamed.view)});
  auto recording = audit::record_audit(parts.pool, parts.audit, std::move(actor), "rename_pc", new_display, 1, 1,
                                       renamed.old_display + " → " + new_display);
  co_await std::move(recording);
  co_return std::nullopt;
}

boost::asio::awaitable<std::optional<std::string>> handle_unpair(LabAdminParts parts, std::string actor,
                                                                 std::string device_id, UnpairSteps steps) {
  auto removing = blocking(parts.pool, [&] {
    return parts.devices.write([&](core::DeviceTable& table) { return remove_locked(table, parts.store, device_id); });
  });
  auto removed = co_await std::move(removing);
  if (removed.error) co_return std::move(removed.error);

  const std::string ids[] = {device_id};
  // Comes after the removal, so an unpair that was refused keeps the PC's rules. set_lock_wanted
  // is given the ids without a lock, which drops the remembered one.
  auto forgetting = blocking(parts.pool, [&] {
    pcs::set_lock_wanted(parts.pc_rules, parts.store, std::span<const std::string>(ids));
    pcs::forget_web_rules(parts.pc_rules, parts.store, ids);
  });
  co_await std::move(forgetting);

  // Both steps may be left empty, and calling an empty std::function throws. The record is present
  // whenever there was no error.
  if (steps.tell_pc) steps.tell_pc(*removed.record);
  auto recording = audit::record_audit(parts.pool, parts.audit, std::move(actor), "unpair",
                                       display_name(removed.record->pc_view), 1, 1, std::nullopt);
  co_await std::move(recording);
  if (steps.send_snapshot) steps.send_snapshot();

  // A PC without a seat ends here, with no room save and no room event.
  if (!find_seat_by_device(parts.lab.room().seats, device_id)) co_return std::nullopt;
  // Works on the room it is handed, not on the one read for the check above, and removes each
  // placement of this PC.
  RoomEdit edit = [&device_id](pr::Room room) -> std::expected<pr::Room, std::string> {
    std::erase_if(room.seats, [&](const pr::Placement& placement) { return placement.device_id == device_id; });
    return room;
  };
  auto changing =
      blocking(parts.pool, [&] { return change_room(parts.lab, parts.store, edit, WhenNotSaved::replace_anyway); });
  auto change = co_await std::move(changing);
  // The event depends on `announce` and not on the error: after a failed save the consoles can get
  // the new room while the admin gets the error text.
  if (change.announce) core::broadcast_to_consoles(parts.events, pr::ev::Room{.room = std::move(change.room)});
  co_return std::move(change.error);
}

}  // namespace lab::hub::lab_admin
