#include "hub/shares/shares_table.hpp"

namespace lab::hub::shares {

Share* find_share(ShareMap& shares, std::string_view id) {
  const auto found = shares.find(id);
  return found == shares.end() ? nullptr : &found->second;
}

void remove_share_folder(const std::filesystem::path& folder) {
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
}

void SharesTable::put(Share share) {
  auto shares = shares_.lock();
  std::string id = share.id;
  shares->insert_or_assign(std::move(id), std::move(share));
}

std::optional<ShareDownload> SharesTable::find_share_for_pc(std::string_view share_id,
                                                            std::string_view device_id) const {
  auto shares = shares_.lock();
  const auto found = shares->find(share_id);
  if (found == shares->end()) return std::nullopt;
  const Share& share = found->second;
  if (!share.uploaded_at) return std::nullopt;
  const auto target = share.targets.find(std::string(device_id));
  if (target == share.targets.end() || target->second.status != protocol::DeliveryStatus::sending) return std::nullopt;
  ShareDownload download{.share_id = share.id};
  download.files.reserve(share.files.size());
  const std::filesystem::path staged = folder_ / share.id;
  for (std::size_t index = 0; index < share.files.size(); ++index) {
    download.files.push_back(StagedFile{.path = staged / std::to_string(index), .size = share.files[index].size});
  }
  return download;
}

}  // namespace lab::hub::shares
