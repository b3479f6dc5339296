#include "hub/shares/share_files.hpp"

#include <algorithm>
#include <array>
#include <filesystem>
#include <set>

#include "base/log.hpp"
#include "base/text.hpp"
#include "hub/pcs/agent_link.hpp"
#include "hub/shares/upload.hpp"
#include "protocol/validation.hpp"

namespace lab::hub::shares {

namespace {

const log::Logger kLog{"lab_hub::shares"};

constexpr std::string_view kCannotSend = "These files cannot be sent. Try again.";
constexpr std::string_view kBadName = "A file name is not allowed. Rename the file and try again.";

bool valid_share_id(std::string_view id) {
  return id.size() == 32 &&
         std::ranges::all_of(id, [](char c) { return text::kHexDigits.find(c) != std::string_view::npos; });
}

std::optional<std::string_view> request_error(const protocol::msg::ShareFiles& request) {
  if (!valid_share_id(request.share_id)) return kCannotSend;
  if (request.files.empty()) return "Choose at least one file.";
  if (request.files.size() > kMaxFiles) return "Send at most 20 files at a time.";
  for (const auto& file : request.files) {
    if (!allowed_file_name(file.name)) return kBadName;
  }
  std::uint64_t total = 0;
  for (const auto& file : request.files) {
    total = file.size > UINT64_MAX - total ? UINT64_MAX : total + file.size;
  }
  if (total > kMaxTotalBytes) return "Send at most 200 MB at a time.";
  if (request.targets.size() > kMaxTargets) return kCannotSend;
  if (!std::ranges::all_of(request.targets, [](const std::string& id) { return protocol::valid_device_id(id); })) {
    return kCannotSend;
  }
  return std::nullopt;
}

// The delivery states of the request's targets, by device id.
std::map<std::string, ShareTarget> pick_targets(const core::Devices& devices, const std::vector<std::string>& asked) {
  return devices.read([&](const core::DeviceTable& table) {
    const std::vector<std::string> candidates = asked.empty() ? select_share_targets(table) : asked;
    std::map<std::string, ShareTarget> targets;
    for (const auto& id : candidates) {
      const auto found = table.find(id);
      if (found == table.end()) continue;
      const auto& link = found->second.link;
      if (!link) {
        targets[id] = ShareTarget{.status = protocol::DeliveryStatus::failed, .error = "PC is offline"};
      } else if (!link->files) {
        targets[id] = ShareTarget{.status = protocol::DeliveryStatus::failed,
                                  .error = "This PC needs a newer PLOVEN Lab to receive files."};
      } else {
        targets[id] = ShareTarget{};
      }
    }
    return targets;
  });
}

}  // namespace

std::vector<std::string> select_share_targets(const core::DeviceTable& devices) {
  std::vector<std::string> ids;
  for (const auto& [id, record] : devices) {
    if (record.link && record.pc_view.presence == protocol::Presence::online) ids.push_back(id);
  }
  return ids;
}

std::optional<std::string> handle_share_files(const ShareEnd& end, std::uint64_t console, const std::string& user,
                                              const std::string& actor, const protocol::msg::ShareFiles& request) {
  if (auto error = request_error(request)) return std::string(*error);
  auto targets = pick_targets(end.devices, request.targets);
  const bool any_sending = std::ranges::any_of(
      targets, [](const auto& entry) { return entry.second.status == protocol::DeliveryStatus::sending; });
  if (!any_sending) {
    for (const auto& [id, target] : targets) {
      if (target.error) return *target.error;
    }
    return std::string("No PC is online to receive the files.");
  }

  const std::uint64_t now = end.clock.wall_ms();
  const std::filesystem::path folder = end.shares.folder() / request.share_id;
  std::optional<protocol::ShareView> view;
  auto refused = end.shares.with([&](ShareMap& shares) -> std::optional<std::string> {
    if (find_share(shares, request.share_id)) return std::string(kCannotSend);
    const auto unsettled =
        std::ranges::count_if(shares, [](const auto& entry) { return !share_settled(entry.second); });
    if (static_cast<std::size_t>(unsettled) >= kMaxUnsettled) {
      return std::string("Other files are still on their way. Try again in a moment.");
    }
    Share share{.id = request.share_id, .by = user, .actor = actor};
    for (const auto& file : request.files) share.files.push_back({.name = file.name, .size = file.size});
    if (!request.targets.empty()) share.asked_targets = request.targets;
    share.targets = std::move(targets);
    share.created_at = now;
    share.last_piece_at = now;
    share.console = console;
    std::error_code made;
    std::filesystem::create_directories(folder, made);
    if (made) return "could not keep the files: " + made.message();
    if (auto error = close_finished_files(share, end.shares.folder(), now)) {
      share.open_file.reset();
      remove_share_folder(folder);
      return error;
    }
    view = share_view(share);
    shares.emplace(share.id, std::move(share));
    return std::nullopt;
  });
  if (refused) return refused;
  kLog.info("files on their way to the hub share={} actor={}", request.share_id, actor);
  if (view->uploaded) {
    finish_upload(end, request.share_id);
  } else {
    finish_share(end, request.share_id, std::move(*view));
  }
  return std::nullopt;
}

}  // namespace lab::hub::shares
