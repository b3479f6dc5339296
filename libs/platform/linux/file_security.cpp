#include "platform/file_security.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <string>
#include <system_error>

#include "base/log.hpp"
#include "platform/linux/accounts.hpp"

namespace lab::platform {
namespace {

const log::Logger kLog{"lab_agent::win"};

constexpr mode_t kFolderMode = 0700;
constexpr mode_t kFileMode = 0600;
constexpr mode_t kParentMode = 0755;

std::string system_text(int code) {
  return std::error_code(code, std::generic_category()).message();
}

std::unexpected<Error> failed(int code) {
  return fail(code == EEXIST ? Errc::already_exists : Errc::io, system_text(code));
}

// The path through which the kernel reaches the file a descriptor holds.
// fchmod and fchown refuse an O_PATH descriptor; a path through
// /proc/self/fd acts on the same file, not on whatever has its name now.
std::string descriptor_path(int fd) {
  return "/proc/self/fd/" + std::to_string(fd);
}

class LinuxOpenItem final : public OpenItem {
 public:
  explicit LinuxOpenItem(int fd) : fd_(fd) {}
  ~LinuxOpenItem() override { ::close(fd_); }
  LinuxOpenItem(const LinuxOpenItem&) = delete;
  LinuxOpenItem& operator=(const LinuxOpenItem&) = delete;

  Result<ItemType> type() override {
    LAB_TRY(const auto info, status());
    if (S_ISLNK(info.st_mode)) return ItemType::link;
    if (S_ISDIR(info.st_mode)) return ItemType::folder;
    if (S_ISREG(info.st_mode)) return ItemType::file;
    return ItemType::other;
  }

  Result<std::string> owner() override {
    LAB_TRY(const auto info, status());
    return std::to_string(info.st_uid);
  }

  Result<> restrict_access(ItemType type) override {
    const mode_t mode = type == ItemType::folder ? kFolderMode : kFileMode;
    if (::chmod(descriptor_path(fd_).c_str(), mode) != 0) return failed(errno);
    return {};
  }

 private:
  Result<struct stat> status() const {
    struct stat info {};
    if (::fstat(fd_, &info) != 0) return failed(errno);
    return info;
  }

  int fd_;
};

class LinuxFileSecurity final : public FileSecurity {
 public:
  explicit LinuxFileSecurity(AdministratorLookup administrators) : administrators_(std::move(administrators)) {}

  Result<std::unique_ptr<OpenItem>> open(const std::filesystem::path& path) override {
    // O_PATH opens without reading: a named pipe does not wait for a
    // writer and a device is not touched. With O_NOFOLLOW a link opens as
    // the link itself.
    const int fd = ::open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
      if (errno == ENOENT || errno == ENOTDIR) return std::unique_ptr<OpenItem>();
      return failed(errno);
    }
    return std::make_unique<LinuxOpenItem>(fd);
  }

  Result<bool> trusts(const std::string& owner) override {
    uid_t uid = 0;
    const auto* end = owner.data() + owner.size();
    if (auto [at, error] = std::from_chars(owner.data(), end, uid); error != std::errc() || at != end) {
      return fail(Errc::invalid_input, "not an account: " + owner);
    }
    if (uid == 0) return true;
    if (administrators_) return administrators_(owner);
    LAB_TRY(const auto member, linux_accounts::in_administrator_group(uid));
    // An owner without an account is nobody the PC knows.
    return member.value_or(false);
  }

  Result<> make_folder(const std::filesystem::path& path) override {
    LAB_CHECK(make_parents(path.parent_path()));
    if (::mkdir(path.c_str(), kFolderMode) != 0) return failed(errno);
    // The process's umask may have taken bits away.
    if (::chmod(path.c_str(), kFolderMode) != 0) return failed(errno);
    return {};
  }

  Result<> move_without_replacing(const std::filesystem::path& from, const std::filesystem::path& to) override {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0) return failed(errno);
    return {};
  }

  Result<> remove_file(const std::filesystem::path& path) override {
    if (::unlink(path.c_str()) != 0) return failed(errno);
    return {};
  }

 private:
  // Each missing folder above the item, from the top down, made as the
  // system's own folders are.
  static Result<> make_parents(const std::filesystem::path& folder) {
    if (folder.empty() || folder == folder.root_path()) return {};
    struct stat info {};
    if (::stat(folder.c_str(), &info) == 0) return {};
    LAB_CHECK(make_parents(folder.parent_path()));
    if (::mkdir(folder.c_str(), kParentMode) != 0) {
      if (errno == EEXIST) return {};
      return failed(errno);
    }
    if (::chmod(folder.c_str(), kParentMode) != 0) return failed(errno);
    return {};
  }

  AdministratorLookup administrators_;
};

}  // namespace

std::unique_ptr<FileSecurity> make_file_security(AdministratorLookup administrators) {
  return std::make_unique<LinuxFileSecurity>(std::move(administrators));
}

void lock_down_folder(const std::filesystem::path& folder) {
  // Opened as itself, so a link put in the folder's place is refused
  // rather than followed.
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  int code = fd < 0 ? errno : 0;
  // Owner first: a change of owner may clear mode bits that fchmod sets.
  if (code == 0 && ::fchown(fd, 0, 0) != 0) code = errno;
  if (code == 0 && ::fchmod(fd, kFolderMode) != 0) code = errno;
  if (fd >= 0) ::close(fd);
  if (code != 0) kLog.warn("could not restrict {}: {}", folder.string(), system_text(code));
}

bool is_elevated() {
  return ::geteuid() == 0;
}

}  // namespace lab::platform
