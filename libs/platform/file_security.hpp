#pragma once

// What the protection of the agent's folders asks of the file system. An
// item is opened as itself, never as what a link points to, and its type,
// owner and access are read and changed through that open item, so a link
// is seen as a link and a named pipe or a device is never opened for
// reading. Renames and deletions act on the path.
//
// Here an item is an O_PATH descriptor; the accounts the agent trusts are
// uid 0 and the members of the group sudo or wheel (the PC's
// administrators); an item is restricted by its mode: 0700 for a folder,
// 0600 for a file. Every call blocks on the disk or the account database.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "base/error.hpp"

namespace lab::platform {

// What an item is. `other` is a named pipe, a socket or a device.
enum class ItemType : std::uint8_t { folder, file, link, other };

// One item opened as itself; dropping it closes it.
class OpenItem {
 public:
  virtual ~OpenItem() = default;
  // The item's type; the system's error when it cannot be read.
  [[nodiscard]] virtual Result<ItemType> type() = 0;
  // The account that owns it, as this system writes accounts (the uid in
  // decimal here); the system's error when it cannot be read.
  [[nodiscard]] virtual Result<std::string> owner() = 0;
  // Leaves the item to its owner and the PC's administrators only: mode
  // 0700 for a folder and 0600 for a file here, set through the open item.
  // The system's error when that is not allowed.
  [[nodiscard]] virtual Result<> restrict_access(ItemType type) = 0;
};

// Whether the account `owner` (as OpenItem::owner writes it) is one of the
// PC's administrators. False for an account that does not exist; an error
// when the account database cannot answer.
using AdministratorLookup = std::function<Result<bool>(const std::string& owner)>;

class FileSecurity {
 public:
  virtual ~FileSecurity() = default;
  // The item at `path`, opened as itself; null when nothing is there (nor
  // the folder it would be in); the system's error when it cannot be
  // opened.
  [[nodiscard]] virtual Result<std::unique_ptr<OpenItem>> open(const std::filesystem::path& path) = 0;
  // Whether items of `owner` are trusted: the system's own account, or an
  // administrator's. An error when that cannot be told.
  [[nodiscard]] virtual Result<bool> trusts(const std::string& owner) = 0;
  // Creates the folder `path` restricted as restrict_access leaves a folder;
  // missing folders above it are made as the system makes its own (0755
  // here). Errc::already_exists when something has that name.
  [[nodiscard]] virtual Result<> make_folder(const std::filesystem::path& path) = 0;
  // Renames `from` to `to` in one step, never replacing what has the name
  // `to` (Errc::already_exists then).
  [[nodiscard]] virtual Result<> move_without_replacing(const std::filesystem::path& from,
                                                        const std::filesystem::path& to) = 0;
  // Deletes the file at `path`.
  [[nodiscard]] virtual Result<> remove_file(const std::filesystem::path& path) = 0;
};

// This system's file security. `administrators` answers for accounts other
// than the system's own; empty: the system's account database.
std::unique_ptr<FileSecurity> make_file_security(AdministratorLookup administrators = {});

// Leaves `folder` to the system's account and the administrators only
// (here: owner root, mode 0700). A failure is logged as the warning "could
// not restrict <folder>: <error>" (target lab_agent::win); the caller goes
// on. Blocking.
void lock_down_folder(const std::filesystem::path& folder);

// Whether the agent's own process runs elevated: the effective uid is 0
// here, an elevated token on Windows.
bool is_elevated();

}  // namespace lab::platform
