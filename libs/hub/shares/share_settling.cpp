#include "hub/shares/share_settling.hpp"

#include <filesystem>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "base/log.hpp"
#include "hub/audit/describe_targets.hpp"

namespace lab::hub::shares {

namespace {

const log::Logger kLog{"lab_hub::shares"};
constexpr std::size_t kNamesInDetail = 5;

}  // namespace

bool share_settled(const Share& share) {
  if (!share.uploaded_at) return false;
  for (const auto& [device, target] : share.targets) {
    if (target.status == protocol::DeliveryStatus::sending) return false;
  }
  return true;
}

protocol::ShareView share_view(const Share& share) {
  protocol::ShareView view{.id = share.id,
                           .by = share.by,
                           .at = share.created_at,
                           .uploaded = share.uploaded_at.has_value(),
                           .done = share_settled(share)};
  for (const auto& file : share.files) view.files.push_back({.name = file.name, .size = file.size});
  for (const auto& [device, target] : share.targets) {
    view.targets.push_back({.device_id = device, .status = target.status, .error = target.error});
  }
  return view;
}

std::string share_detail(const Share& share) {
  std::string names;
  std::uint64_t total = 0;
  for (std::size_t k = 0; k < share.files.size(); ++k) {
    total += share.files[k].size;
    if (k >= kNamesInDetail) continue;
    if (k > 0) names += ", ";
    names += share.files[k].name;
  }
  if (share.files.size() > kNamesInDetail) {
    names += fmt::format(", \u2026 (+{})", share.files.size() - kNamesInDetail);
  }
  return fmt::format("{} \u00b7 {:.1f} MB", names, static_cast<double>(total) / 1'048'576.0);
}

void finish_share(const ShareEnd& end, const std::string& share_id, protocol::ShareView view) {
  if (view.done) {
    struct Row {
      std::string actor;
      std::optional<std::vector<std::string>> asked;
      std::uint32_t sent = 0;
      std::uint32_t ok = 0;
      std::string detail;
    };
    std::optional<std::filesystem::path> folder;
    bool row_elsewhere = false;
    auto row = end.shares.with([&](auto& shares) -> std::optional<Row> {
      auto found = shares.find(share_id);
      if (found == shares.end()) return std::nullopt;
      Share& share = found->second;
      folder = end.shares.folder() / share.id;
      if (!share.settled_at) share.settled_at = end.clock.wall_ms();
      row_elsewhere = share.audit == ShareAudit::writing;
      if (share.audit != ShareAudit::none) return std::nullopt;
      share.audit = ShareAudit::writing;
      Row made{.actor = share.actor, .asked = share.asked_targets, .detail = share_detail(share)};
      for (const auto& [device, target] : share.targets) {
        ++made.sent;
        if (target.status == protocol::DeliveryStatus::waiting || target.status == protocol::DeliveryStatus::delivered)
          ++made.ok;
      }
      return made;
    });
    if (folder) {
      std::error_code ignored;
      std::filesystem::remove_all(*folder, ignored);
    }
    if (row) {
      constexpr std::string_view kEveryPc = "All online PCs";
      const std::string targets =
          row->asked ? audit::describe_targets(end.devices, *row->asked, kEveryPc) : std::string(kEveryPc);
      end.audit.record(row->actor, "share_files", targets, row->sent, row->ok, row->detail);
      kLog.info("files settled on every PC share={} sent={} ok={}", share_id, row->sent, row->ok);
      // The share as it is now: a task that settled it too while the row
      // was being written left its view to this one.
      end.shares.with([&](auto& shares) {
        auto found = shares.find(share_id);
        if (found == shares.end()) return;
        found->second.audit = ShareAudit::written;
        view = share_view(found->second);
      });
    } else if (row_elsewhere) {
      // Another task is writing the row and sends the share after it, so a
      // console that sees the share settled finds its row.
      return;
    }
  }
  core::broadcast_to_consoles(end.events, protocol::ev::Share{.share = std::move(view)});
}

}  // namespace lab::hub::shares
