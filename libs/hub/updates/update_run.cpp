/*
 * Runs an update in three stages: a fresh folder scan, a choice of PCs from the device table, and
 * one command to those PCs. Either of the first two can end the run early with a refusal, before
 * any PC is contacted. The scan comes first because the choice compares each agent's version with
 * the offer's.
 */
#include "hub/updates/update_run.hpp"

#include <algorithm>
#include <memory>
#include <utility>

#include "base/async/blocking.hpp"
#include "security/update.hpp"

namespace lab::hub::updates {

namespace asio = boost::asio;

namespace {

// The device id "*" marks a failure of the whole run and not of one PC.
protocol::CommandResult refused(std::string request_id, std::string_view error) {
  return protocol::CommandResult{.request_id = std::move(request_id),
                                 .action = "update",
                                 .sent = 0,
                                 .ok = 0,
                                 .failed = {{.device_id = "*", .error = std::string(error)}}};
}

}  // namespace

bool update_offer_filter(std::span<const std::string> targets, const core::OfferedUpdate& offer,
                         const core::DeviceRecord& record) {
  const auto& view = record.pc_view;
  if (!targets.empty() && std::find(targets.begin(), targets.end(), view.id) == targets.end()) return false;
  if (view.presence != protocol::Presence::online) return false;
  return security::version_is_newer(offer.manifest.version, view.agent_version);
}

asio::awaitable<protocol::CommandResult> update_pcs(UpdateRunParts parts, std::string actor, std::string request_id,
                                                    std::vector<std::string> targets) {
  auto scanning =
      blocking(parts.commands.pool, [&] { return find_update_offer(parts.offer, parts.folder, parts.keys); });
  // The run keeps its own reference: a later scan never changes it.
  const std::shared_ptr<const core::OfferedUpdate> offer = co_await std::move(scanning);
  if (!offer) co_return refused(std::move(request_id), kNoSignedUpdate);

  // Only ids are copied out, so no reference into the table is used after the read ends.
  std::vector<std::string> kept = parts.commands.devices.read([&](const core::DeviceTable& table) {
    std::vector<std::string> ids;
    for (const auto& [id, record] : table) {
      if (update_offer_filter(targets, *offer, record)) ids.push_back(id);
    }
    return ids;
  });
  // Also the answer when the named targets are offline or unknown.
  if (kept.empty()) co_return refused(std::move(request_id), kEveryPcCurrent);
  std::sort(kept.begin(), kept.end());
  // The manifest goes out as the exact text that was read, since the signature covers those bytes.
  auto running = pcs::run_pc_command(
      parts.commands, std::move(request_id), std::move(kept),
      protocol::action::Update{.manifest = offer->manifest_text, .signature = offer->signature}, std::move(actor));
  co_return co_await std::move(running);
}

}  // namespace lab::hub::updates
