#pragma once

// The one shared record of a running hub. start_hub builds it once; every
// hub task holds a std::shared_ptr to it; it is torn down when the last
// reference goes after shutdown, which closes the database.
//
// Lock order. Where one lock is taken while another is held, it is in this
// order, outer first, never the reverse:
//   1. "presentation lock", then "devices lock", then "watching lock"
//      (an agent's hello restores the presentation and watching states for
//      the PC while its record is written);
//   2. "admitting lock" before "devices lock";
//   3. "admitting lock", "devices lock", "room lock", "web lock",
//      "class lock" and "usage lock" each before "store lock";
//   4. "consoles lock" before a console's "user lock".
// "store lock" is always the innermost: nothing else is taken while it is
// held. All other locks are taken one at a time. No lock is held across a
// co_await, a timer, a queue or another task.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.hpp"
#include "base/named_lock.hpp"
#include "hub/core/config.hpp"
#include "hub/core/console_login.hpp"
#include "hub/core/picture_item.hpp"
#include "hub/core/saved_settings.hpp"
#include "hub/core/usage_day.hpp"
#include "hub/net/address_counter.hpp"
#include "hub/pairing/pairing_state.hpp"
#include "hub/presenting/presentation.hpp"
#include "hub/store/database.hpp"
#include "hub/updates/offered_update.hpp"
#include "hub/watching/watch_state.hpp"
#include "protocol/records.hpp"
#include "security/lab_ca.hpp"
#include "security/tls.hpp"

namespace lab::hub::core {

// Filled by the agent service; the hub core only holds it.
struct AgentLink;

// One PC in memory.
struct DeviceRecord {
  protocol::DeviceView pc_view;
  std::optional<std::string> mac;
  std::shared_ptr<AgentLink> link;  // present while an agent connection serves the PC
  std::shared_ptr<const PictureItem> latest_picture;
  std::uint64_t latest_picture_at = 0;
  std::optional<net::IpAddress> last_peer_addr;
};

using DeviceTable = std::map<std::string, DeviceRecord>;

// The parts below are plain holders that the console and agent services
// give their content; the hub core makes them empty at start.
struct LoginSessions {};
struct WrongPinFailures {};
struct PendingAcks {};
struct Announcement {};
struct ShareTable {};
struct NoData {};

struct HubState {
  HubState(HubConfig config_in, store::Database database, security::LabCa ca_in, security::TlsContext agent_tls_in,
           std::optional<security::TlsContext> console_tls_in, const Clock& clock_in);

  // Removes the shares folder when the hub made it in the temporary folder.
  ~HubState();
  HubState(const HubState&) = delete;
  HubState& operator=(const HubState&) = delete;

  const HubConfig config;
  const Clock& clock;
  store::Store store;
  const security::LabCa ca;
  // The lab fingerprint: SHA-256 of the CA certificate's DER, 64 hex digits.
  const std::string lab_fingerprint;
  const security::TlsContext agent_tls;
  const std::optional<security::TlsContext> console_tls;

  NamedLock<LoginSessions> sessions{"sessions lock"};
  NamedLock<WrongPinFailures> failures{"failures lock"};
  NamedLock<pairing::PairingState> pairing{"pairing lock"};
  RwNamedLock<DeviceTable> devices{"devices lock"};
  NamedLock<PendingAcks> pending{"pending lock"};
  RwNamedLock<std::string> lab_name{"lab name lock"};
  RwNamedLock<protocol::Room> room{"room lock"};
  NamedLock<LockTable> locks{"locks lock"};
  NamedLock<WebTable> web{"web lock"};
  NamedLock<std::optional<ClassState>> class_{"class lock"};
  NamedLock<std::optional<Announcement>> announcement{"announcement lock"};
  NamedLock<watching::WatchState> watching{"watching lock"};
  // The update offered to PCs; none until a scan of the updates folder finds one.
  NamedLock<std::shared_ptr<const updates::OfferedUpdate>> update_offer{"update lock"};
  NamedLock<std::optional<presenting::Presentation>> presentation{"presentation lock"};
  NamedLock<std::map<std::uint64_t, std::shared_ptr<ConsoleLogin>>> consoles{"consoles lock"};
  // Today's usage record; see usage_day.hpp.
  NamedLock<UsageState> usage{"usage lock"};
  NamedLock<NoData> admitting{"admitting lock"};
  // Unnamed: a failed holder does not make it unusable.
  NamedLock<ShareTable> shares_table{"shares table"};

  // Consoles connected per client address, at most 8 each.
  const std::shared_ptr<net::AddressCounter> console_slots = std::make_shared<net::AddressCounter>(8);

  std::optional<std::filesystem::path> updates_folder;
  std::filesystem::path shares_folder;

  // Console ids and agent link ids: fetch_add(1) and keep the previous value.
  std::atomic<std::uint64_t> console_counter{1};
  std::atomic<bool> report_running{false};
};

}  // namespace lab::hub::core
