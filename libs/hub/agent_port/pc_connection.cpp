/*
 * Keeps the device table in step with PC connections. Going online builds a record and a live
 * link, fills the link's inlets and swaps the record in under nested locks; going offline undoes
 * this only if the link number still matches. That number lets a late disconnect of an old
 * connection leave its successor alone.
 */
#include "hub/agent_port/pc_connection.hpp"

#include <utility>

#include "base/log.hpp"
#include "hub/core/presenting_state.hpp"
#include "hub/pcs/device_records.hpp"
#include "protocol/validation.hpp"

namespace lab::hub::agent_port {

namespace {

const log::Logger kLog{"lab_hub"};
constexpr std::size_t kFeatureBytes = 32;
constexpr std::size_t kFeatureCount = 32;

}  // namespace

std::set<std::string> hello_features(const std::vector<std::string>& features) {
  std::set<std::string> kept;
  std::size_t put = 0;
  for (const auto& name : features) {
    if (put == kFeatureCount) break;
    if (name.size() > kFeatureBytes) continue;
    // The set drops a repeat but `put` still counts it: 33 short names starting with "files",
    // "files" keep 31, as the 33rd is never reached.
    kept.insert(name);
    ++put;
  }
  return kept;
}

std::uint64_t pc_connected(const PcPresence& hub, NewLink link, std::uint64_t now) {
  const std::string device_id = link.hello.id;
  const std::string hostname = link.hello.hostname;
  // fetch_add gives each connection a number of its own, even when several PCs connect at once.
  const std::uint64_t link_id = hub.counter.fetch_add(1);

  core::DeviceRecord record;
  record.pc_view = protocol::new_device_record(link.hello, now);
  record.pc_view.presence = protocol::Presence::online;
  record.mac = link.hello.mac;
  record.last_peer_addr = link.peer_ip;

  auto live = std::make_shared<pcs::AgentLink>(pcs::AgentLink{.link_id = link_id,
                                                              .peer_addr = link.peer_addr,
                                                              .queue = std::move(link.queue),
                                                              .watch = std::move(link.watch),
                                                              .presenting = std::move(link.presenting),
                                                              .features = std::move(link.features)});
  live->files = live->features.contains("files");

  // Declared outside the locks so that the old record can outlive them.
  std::optional<core::DeviceRecord> replaced;
  protocol::DeviceView view;
  // All three locks stay nested until the record is in the table, so no change of presentation or
  // watching can fall between reading the settings and publishing the link. Taking them in another
  // order elsewhere could deadlock.
  hub.presentation.with([&](std::optional<core::Presentation>& presentation) {
    live->presenting.set(core::clone_slide(presentation, device_id));
    hub.devices.write([&](core::DeviceTable& devices) {
      if (const auto* previous = pcs::find_device(devices, device_id)) {
        record.pc_view.name = previous->pc_view.name;
        if (!record.pc_view.hardware) record.pc_view.hardware = previous->pc_view.hardware;
        if (!record.mac) record.mac = previous->mac;
      }
      hub.watching.with([&](core::WatchState& watching) {
        live->watch.set(core::watch_settings_compute(hub.config, watching, device_id));
        if (auto controller = watching.control.find(device_id); controller != watching.control.end()) {
          record.pc_view.controlled_by = controller->second.by;
        }
      });
      record.link = live;
      // Copied before the record is moved into the table, for the event sent after the locks.
      view = record.pc_view;
      replaced = pcs::put_device(devices, device_id, std::move(record));
    });
  });
  replaced.reset();  // its live connection ends here, after the locks

  kLog.info("PC connected device={} host={}", device_id, hostname);
  pcs::notify_consoles(hub.events, protocol::ev::Device{.device = std::move(view)});
  return link_id;
}

std::optional<protocol::DeviceView> pc_disconnected(core::Devices& devices, const std::string& device_id,
                                                    std::uint64_t link_id) {
  // These take over the link and the picture, so if they are the last owners, both are destroyed
  // after the write lock is released.
  std::shared_ptr<const pcs::AgentLink> dropped;
  std::shared_ptr<const core::PictureItem> picture;
  auto view = devices.write([&](core::DeviceTable& table) -> std::optional<protocol::DeviceView> {
    auto* record = pcs::find_device(table, device_id);
    // Example: connection 7 is replaced by 8, then 7 ends; the record carries 8, so nothing
    // changes.
    if (!record || !record->link || record->link->link_id != link_id) return std::nullopt;
    dropped = std::move(record->link);
    picture = std::move(record->latest_picture);
    record->latest_picture_at = 0;
    record->pc_view.presence = protocol::Presence::offline;
    return record->pc_view;
  });
  return view;
}

}  // namespace lab::hub::agent_port
