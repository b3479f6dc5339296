#pragma once

// The PCs the hub knows, in memory.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

#include "base/ip_address.hpp"
#include "base/named_lock.hpp"
#include "hub/core/lock_order.hpp"
#include "hub/core/picture_item.hpp"
#include "protocol/records.hpp"

namespace lab::hub::pcs {
struct AgentLink;
}

namespace lab::hub::core {

// One PC in memory.
struct DeviceRecord {
  protocol::DeviceView pc_view;
  std::optional<std::string> mac;
  // The live connection, present exactly while an agent connection serves
  // the PC. The record holds the only reference that lasts: dropping or
  // replacing the record closes the link's watch and presentation inlets.
  std::shared_ptr<const pcs::AgentLink> link;
  // The newest picture accepted from the PC and when (ms, 0 = none).
  std::shared_ptr<const PictureItem> latest_picture;
  std::uint64_t latest_picture_at = 0;
  // The IP address of the PC's latest agent connection, kept after it ends.
  std::optional<IpAddress> last_peer_addr;
};

// What became of a picture offered to a PC's record.
enum class PictureTaken : std::uint8_t {
  kept,      // it is the PC's newest picture now
  too_soon,  // less than the interval since the last one kept
  no_pc,     // the PC has no record
};

using DeviceTable = std::map<std::string, DeviceRecord>;

// The PCs by device id, behind the "devices lock". Every member takes the
// lock and gives it back before it returns.
class Devices {
 public:
  // Puts `table` in place of every PC held (start-up restores the stored PCs).
  void replace_all(DeviceTable table) { *table_.write() = std::move(table); }
  // A copy of every PC held, without their live connections.
  DeviceTable snapshot() const {
    DeviceTable copy = *table_.read();
    for (auto& [id, record] : copy) record.link.reset();
    return copy;
  }

  // Keeps `picture` as the PC's newest when at least `interval` ms have
  // passed since the last one kept (a last time after `now` counts as none
  // passed), and stamps it `now`.
  PictureTaken keep_picture(const std::string& id, std::uint64_t now, std::uint64_t interval,
                            std::shared_ptr<const PictureItem> picture) {
    auto table = table_.write();
    auto found = table->find(id);
    if (found == table->end()) return PictureTaken::no_pc;
    DeviceRecord& record = found->second;
    const std::uint64_t elapsed = now > record.latest_picture_at ? now - record.latest_picture_at : 0;
    if (elapsed < interval) return PictureTaken::too_soon;
    record.latest_picture_at = now;
    record.latest_picture = std::move(picture);
    return PictureTaken::kept;
  }

  // Runs `fn(DeviceTable&)` with the lock held for writing, or
  // `fn(const DeviceTable&)` for reading, and returns what it returns. `fn`
  // must not wait, and takes no lock but the "watching lock" and the
  // "store lock", which come after this one. Records dropped inside `fn`
  // are dropped under the lock; move them out to drop them after.
  template <class Fn>
  std::invoke_result_t<Fn&, DeviceTable&> write(Fn&& fn) {
    auto table = table_.write();
    return fn(*table);
  }
  template <class Fn>
  std::invoke_result_t<Fn&, const DeviceTable&> read(Fn&& fn) const {
    auto table = table_.read();
    return fn(static_cast<const DeviceTable&>(*table));
  }

  // Each id's label, under one read hold of the lock: the PC's teacher-given
  // name when it has one, else its host name; none for an id no PC has.
  std::vector<std::optional<std::string>> labels(std::span<const std::string> ids) const {
    std::vector<std::optional<std::string>> out;
    out.reserve(ids.size());
    auto table = table_.read();
    for (const auto& id : ids) {
      auto found = table->find(id);
      if (found == table->end()) {
        out.emplace_back();
      } else {
        const auto& view = found->second.pc_view;
        out.emplace_back(view.name ? *view.name : view.hostname);
      }
    }
    return out;
  }

 private:
  RwNamedLock<DeviceTable> table_{"devices lock", HubLock::devices};
};

}  // namespace lab::hub::core
