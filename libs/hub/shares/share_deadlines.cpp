#include "hub/shares/share_deadlines.hpp"

#include <vector>

#include "hub/shares/upload.hpp"

namespace lab::hub::shares {

namespace {

constexpr std::string_view kNoAnswer = "The PC did not answer in time.";

std::uint64_t since(std::uint64_t now, std::uint64_t then) {
  return now > then ? now - then : 0;
}

using Changed = std::vector<std::pair<std::string, protocol::ShareView>>;

void finish_each(const ShareEnd& end, Changed changed) {
  for (auto& [id, view] : changed) finish_share(end, id, std::move(view));
}

}  // namespace

std::optional<std::pair<std::string, protocol::ShareView>> check_share_deadlines(Share& share, std::uint64_t now) {
  if (share.uploaded_at) {
    if (since(now, *share.uploaded_at) <= kDeliveryTimeoutMs || share_settled(share)) return std::nullopt;
    fail_pending_deliveries(share, kNoAnswer);
    return std::pair{share.id, share_view(share)};
  }
  if (since(now, share.last_piece_at) <= kPieceTimeoutMs) return std::nullopt;
  give_up_upload(share, now);
  return std::pair{share.id, share_view(share)};
}

void tidy_shares(const ShareEnd& end, std::uint64_t now) {
  Changed changed;
  end.shares.with([&](ShareMap& shares) {
    for (auto entry = shares.begin(); entry != shares.end();) {
      const Share& share = entry->second;
      if (share.settled_at && since(now, *share.settled_at) > kSettledKeptMs) {
        remove_share_folder(end.shares.folder() / share.id);
        entry = shares.erase(entry);
        continue;
      }
      if (auto timed_out = check_share_deadlines(entry->second, now)) changed.push_back(std::move(*timed_out));
      ++entry;
    }
  });
  finish_each(end, std::move(changed));
}

void fail_console_uploads(const ShareEnd& end, std::uint64_t console) {
  Changed changed;
  end.shares.with([&](ShareMap& shares) {
    const std::uint64_t now = end.clock.wall_ms();
    for (auto& [id, share] : shares) {
      if (share.console != console || share.uploaded_at) continue;
      give_up_upload(share, now);
      changed.emplace_back(id, share_view(share));
    }
  });
  finish_each(end, std::move(changed));
}

}  // namespace lab::hub::shares
