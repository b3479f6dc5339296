#pragma once

// The shares table: the hub's shares by id, behind the "shares table" lock,
// and the folder their files are staged in.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/named_lock.hpp"
#include "hub/core/lock_order.hpp"
#include "hub/shares/share.hpp"

namespace lab::hub::shares {

// One staged file as a download reads it: its path and the size recorded
// with the share (not the size on disk).
struct StagedFile {
  std::filesystem::path path;
  std::uint64_t size = 0;
};

// What a PC's download of a share sends, in the share's order.
struct ShareDownload {
  std::string share_id;  // the stored share's id
  std::vector<StagedFile> files;
};

using ShareMap = std::map<std::string, Share, std::less<>>;

// The share of exactly that id; none when the table holds none.
Share* find_share(ShareMap& shares, std::string_view id);

// Deletes a staging folder and everything in it; errors are ignored.
void remove_share_folder(const std::filesystem::path& folder);

class SharesTable {
 public:
  explicit SharesTable(std::filesystem::path folder) : folder_(std::move(folder)) {}

  const std::filesystem::path& folder() const { return folder_; }

  // Puts a share in place of the one with its id.
  void put(Share share);

  // The files of the share whose id is exactly `share_id`, when its upload
  // has ended, `device_id` is one of its targets and that target is still
  // sending; none otherwise. The paths are made from the stored share's id
  // and the files' indices, never from the text asked for.
  std::optional<ShareDownload> find_share_for_pc(std::string_view share_id, std::string_view device_id) const;

  // Runs `fn(ShareMap&)` with the lock held and returns what it returns;
  // `fn` must not wait or take another lock. A holder that throws leaves
  // the lock usable and the table as it left it.
  template <class Fn>
  auto with(Fn&& fn) {
    auto shares = shares_.lock();
    return fn(*shares);
  }

 private:
  std::filesystem::path folder_;
  mutable NamedLock<ShareMap> shares_{"shares table", core::HubLock::shares};
};

}  // namespace lab::hub::shares
