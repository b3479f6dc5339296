#include "platform/linux/accounts.hpp"

#include <grp.h>
#include <pwd.h>

#include <cerrno>
#include <string>
#include <system_error>
#include <vector>

namespace lab::platform::linux_accounts {
namespace {

constexpr std::size_t kFirstBuffer = 16384;
constexpr std::size_t kLargestBuffer = 1 << 22;

// getpwuid_r and getgrnam_r answer "no such entry" with 0 or, depending on
// the name service, one of these codes.
bool means_not_found(int code) {
  return code == 0 || code == ENOENT || code == ESRCH || code == EBADF || code == EPERM;
}

Result<bool> failed(int code) {
  return fail(Errc::io, std::error_code(code, std::generic_category()).message());
}

// Calls `look_up(entry, buffer, size, found)` with a buffer that grows
// while the entry does not fit. True when found, false when there is no
// such entry.
template <class Entry, class LookUp>
Result<bool> look_up_entry(Entry& entry, std::vector<char>& buffer, LookUp look_up) {
  buffer.resize(kFirstBuffer);
  for (;;) {
    Entry* found = nullptr;
    const int code = look_up(&entry, buffer.data(), buffer.size(), &found);
    if (code == ERANGE && buffer.size() < kLargestBuffer) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (code == EINTR) continue;
    if (found != nullptr) return true;
    if (means_not_found(code)) return false;
    return failed(code);
  }
}

}  // namespace

Result<std::optional<bool>> in_administrator_group(uid_t uid) {
  struct passwd account {};
  std::vector<char> account_buffer;
  auto has_account =
      look_up_entry(account, account_buffer, [uid](passwd* entry, char* buffer, std::size_t size, passwd** found) {
        return ::getpwuid_r(uid, entry, buffer, size, found);
      });
  if (!has_account) return std::unexpected(std::move(has_account).error());
  if (!*has_account) return std::optional<bool>();

  int count = 64;
  std::vector<gid_t> groups(static_cast<std::size_t>(count));
  while (::getgrouplist(account.pw_name, account.pw_gid, groups.data(), &count) < 0) {
    // -1 only says the list was too small; `count` is the size it needs.
    if (static_cast<std::size_t>(count) <= groups.size()) count = static_cast<int>(groups.size()) * 2;
    groups.resize(static_cast<std::size_t>(count));
  }
  groups.resize(static_cast<std::size_t>(count));

  for (const char* name : {"sudo", "wheel"}) {
    struct group entry {};
    std::vector<char> buffer;
    auto exists =
        look_up_entry(entry, buffer, [name](group* found_entry, char* bytes, std::size_t size, group** found) {
          return ::getgrnam_r(name, found_entry, bytes, size, found);
        });
    if (!exists) return std::unexpected(std::move(exists).error());
    if (!*exists) continue;
    for (const gid_t member : groups) {
      if (member == entry.gr_gid) return std::optional<bool>(true);
    }
  }
  return std::optional<bool>(false);
}

}  // namespace lab::platform::linux_accounts
