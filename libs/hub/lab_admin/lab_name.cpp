/*
 * Changes the lab's name in the store, then in memory, and passes it on to the connected PCs, the
 * LAN announcement and the consoles. handle_rename_lab checks the request, calls set_lab_name for
 * a real change and then adds the audit row. Both answer none on success or a text for the
 * console.
 */
#include "hub/lab_admin/lab_name.hpp"

#include "base/async/blocking.hpp"
#include "base/log.hpp"
#include "hub/audit/audit_trail.hpp"
#include "hub/core/events.hpp"
#include "hub/pcs/agent_link.hpp"
#include "hub/store/settings.hpp"
#include "protocol/validation.hpp"

namespace lab::hub::lab_admin {

namespace {

const log::Logger kLog{"lab_hub"};

// Every connected PC is welcomed again under the new name, when its queue
// has room.
void welcome_connected_pcs(const core::Devices& devices, const std::string& name, std::uint64_t now) {
  const protocol::HubMessage welcome = protocol::hub_message::Welcome{.lab_name = name, .hub_time = now};
  devices.read([&](const core::DeviceTable& table) {
    for (const auto& [id, record] : table) {
      // A record without a link is skipped. The result is dropped on purpose, so a queue that
      // refuses the message does not keep the other PCs from getting theirs.
      if (record.link) (void)pcs::queue_to_agent(record.link->queue, welcome);
    }
  });
}

}  // namespace

boost::asio::awaitable<std::optional<std::string>> set_lab_name(LabAdminParts parts, std::string name) {
  // The lambda borrows `parts` and `name` from this coroutine's frame, so the call has to be
  // awaited before either is moved or goes away.
  auto saving = blocking(parts.pool, [&] { return store::save_setting(parts.store, "lab_name", name); });
  auto saved = co_await std::move(saving);
  if (!saved) {
    kLog.debug("lab name not saved: {}", saved.error().describe());
    co_return std::string("Could not save the lab name.");
  }
  // Reached only after a successful save, so a refused one leaves the old name in memory and
  // nobody is told of the new one.
  parts.lab.set_name(name);
  welcome_connected_pcs(parts.devices, name, parts.clock.wall_ms());
  // A hub announced on the LAN is announced again under its new name.
  // Replacing the responder waits for its goodbyes, so it runs on the pool.
  auto announcing = blocking(parts.pool, [&] { parts.announcement.announce_again(parts.lab, parts.lab_fingerprint); });
  co_await std::move(announcing);
  // `name` is moved only here, as its last use; the steps above still read it.
  core::broadcast_to_consoles(parts.events, protocol::ev::Lab{.name = std::move(name)});
  co_return std::nullopt;
}

boost::asio::awaitable<std::optional<std::string>> handle_rename_lab(LabAdminParts parts, std::string actor,
                                                                     std::string name) {
  auto checked = protocol::check_name_length(name);
  if (!checked) co_return checked.error().detail();
  // The old name is copied out now because set_lab_name replaces it before the audit detail is put
  // together.
  std::string old_name = parts.lab.name();
  if (*checked == old_name) co_return std::nullopt;
  auto naming = set_lab_name(parts, *checked);
  auto refusal = co_await std::move(naming);
  if (refusal) co_return refusal;
  // Built before the next call moves *checked away. Renaming "Lab 1" to "Lab 2" records "Lab 1 →
  // Lab 2".
  std::string detail = old_name + " → " + *checked;
  auto recording = audit::record_audit(parts.pool, parts.audit, std::move(actor), "rename_lab", std::move(*checked), 0,
                                       0, std::move(detail));
  co_await std::move(recording);
  co_return std::nullopt;
}

}  // namespace lab::hub::lab_admin
