#include "hub/shares/upload.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/log.hpp"
#include "hub/pcs/agent_link.hpp"
#include "protocol/upload_frame.hpp"

namespace lab::hub::shares {

namespace {

const log::Logger kLog{"lab_hub::shares"};

std::filesystem::path staged_path(const std::filesystem::path& shares_folder, const Share& share, std::size_t index) {
  return shares_folder / share.id / std::to_string(index);
}

// Checks one piece against its share and writes it; the text that gives the
// upload up, or none. The upload is not closed here.
std::optional<std::string> add_piece(Share& share, const std::filesystem::path& shares_folder,
                                     const protocol::UploadFrame& piece, std::uint64_t now) {
  if (piece.file_index != share.current_file) {
    return fmt::format("piece of file {} while file {} uploads", piece.file_index, share.current_file);
  }
  const std::uint64_t size = share.files[share.current_file].size;
  if (piece.data.size() > size - share.received) return std::string("more bytes than the file's size");
  if (share.file_state == UploadState::none_open) {
    auto made = StagedWriter::create(staged_path(shares_folder, share, share.current_file));
    if (!made) return made.error().detail();
    share.open_file = std::move(*made);
    share.file_state = UploadState::open;
  }
  if (auto written = share.open_file->write(piece.data); !written) return written.error().detail();
  share.received += piece.data.size();
  return close_finished_files(share, shares_folder, now);
}

}  // namespace

void fail_pending_deliveries(Share& share, std::string_view text) {
  for (auto& [device, target] : share.targets) {
    if (target.status != protocol::DeliveryStatus::sending) continue;
    target.status = protocol::DeliveryStatus::failed;
    target.error = std::string(text);
  }
}

std::optional<std::string> close_finished_files(Share& share, const std::filesystem::path& shares_folder,
                                                std::uint64_t now) {
  if (share.file_state == UploadState::closed) return std::nullopt;
  while (share.current_file < share.files.size() && share.received >= share.files[share.current_file].size) {
    if (!share.open_file) {
      auto made = StagedWriter::create(staged_path(shares_folder, share, share.current_file));
      if (!made) return made.error().detail();
      share.open_file = std::move(*made);
    }
    auto sum = share.open_file->finish();
    share.open_file.reset();
    share.file_state = UploadState::none_open;
    if (!sum) return sum.error().detail();
    share.files[share.current_file].sha256 = std::move(*sum);
    ++share.current_file;
    share.received = 0;
  }
  if (share.current_file >= share.files.size()) {
    share.file_state = UploadState::closed;
    share.uploaded_at = now;
  }
  return std::nullopt;
}

void give_up_upload(Share& share, std::uint64_t now) {
  share.open_file.reset();
  share.file_state = UploadState::closed;
  share.uploaded_at = now;
  fail_pending_deliveries(share, kUploadUnfinished);
}

void receive_upload_piece(const ShareEnd& end, std::uint64_t console, std::span<const std::uint8_t> frame) {
  auto piece = protocol::parse_upload_frame(frame);
  if (!piece) {
    kLog.debug("upload frame dropped: {}", piece.error().detail());
    return;
  }
  const std::string id = piece->share_id_text();
  enum class Outcome : std::uint8_t { not_ours, late, taken, failed };
  std::optional<std::string> failure;
  std::optional<protocol::ShareView> view;
  const Outcome outcome = end.shares.with([&](ShareMap& shares) {
    Share* share = find_share(shares, id);
    if (!share || share->console != console) return Outcome::not_ours;
    // A piece after the upload ended changes nothing: the share may be on
    // its way to the PCs, which keep fetching it.
    if (share->file_state == UploadState::closed) return Outcome::late;
    const std::uint64_t now = end.clock.wall_ms();
    failure = add_piece(*share, end.shares.folder(), *piece, now);
    if (failure) {
      give_up_upload(*share, now);
      view = share_view(*share);
      return Outcome::failed;
    }
    share->last_piece_at = now;
    if (share->uploaded_at) view = share_view(*share);
    return Outcome::taken;
  });
  switch (outcome) {
    case Outcome::not_ours: kLog.debug("upload for a share this console did not start dropped share={}", id); return;
    case Outcome::late: kLog.warn("upload failed: the upload is already complete share={}", id); return;
    case Outcome::failed: kLog.warn("upload failed: {} share={}", *failure, id); break;
    case Outcome::taken: break;
  }
  if (!view) return;
  const bool offer = view->uploaded && std::ranges::any_of(view->targets, [](const protocol::ShareTarget& target) {
                       return target.status == protocol::DeliveryStatus::sending;
                     });
  if (offer) {
    finish_upload(end, id);
  } else {
    finish_share(end, id, std::move(*view));
  }
}

void finish_upload(const ShareEnd& end, const std::string& share_id) {
  struct Offer {
    protocol::hub_message::Files message;
    std::vector<std::string> targets;
  };
  auto offer = end.shares.with([&](ShareMap& shares) -> std::optional<Offer> {
    Share* share = find_share(shares, share_id);
    if (!share) return std::nullopt;
    Offer made{.message = {.share_id = share->id, .from = share->by, .files = share->files}};
    for (const auto& [device, target] : share->targets) {
      if (target.status == protocol::DeliveryStatus::sending) made.targets.push_back(device);
    }
    return made;
  });
  if (!offer) return;
  kLog.info("files uploaded; PCs fetch them share={} files={}", share_id, offer->message.files.size());
  std::vector<std::string> unreachable;
  end.devices.read([&](const core::DeviceTable& table) {
    for (const auto& device : offer->targets) {
      const auto found = table.find(device);
      if (found == table.end() || !found->second.link ||
          pcs::queue_to_agent(found->second.link->queue, offer->message).has_value()) {
        unreachable.push_back(device);
      }
    }
  });
  auto view = end.shares.with([&](ShareMap& shares) -> std::optional<protocol::ShareView> {
    Share* share = find_share(shares, share_id);
    if (!share) return std::nullopt;
    for (const auto& device : unreachable) {
      auto target = share->targets.find(device);
      if (target == share->targets.end() || target->second.status != protocol::DeliveryStatus::sending) continue;
      target->second.status = protocol::DeliveryStatus::failed;
      target->second.error = std::string(kPcDisconnected);
    }
    return share_view(*share);
  });
  if (view) finish_share(end, share_id, std::move(*view));
}

}  // namespace lab::hub::shares
