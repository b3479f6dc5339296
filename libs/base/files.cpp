/*
 * Wraps POSIX file calls so that a failure comes back as the errno value together with the path it
 * concerns. errno is saved before any clean-up call that could overwrite it. replace_file() uses
 * write_new_file(), rename() and sync_folder() in that order: the new content must be on the disk
 * before it takes the final name.
 */
#include "base/files.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace lab::files {
namespace {

namespace fs = std::filesystem;

std::unexpected<FileError> failed(int error_number, fs::path path) {
  return std::unexpected(FileError{std::error_code(error_number, std::generic_category()), std::move(path)});
}

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    // write() may take only part of the data: if it takes 4096 of 10000 bytes, the next turn
    // offers the remaining 5904. On false, errno is still that of the failed write.
    const ssize_t written = ::write(fd, data.data(), data.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

mode_t mode_bits(fs::perms mode) {
  return static_cast<mode_t>(mode & fs::perms::mask);
}

}  // namespace

std::string FileError::describe() const {
  return path.string() + ": " + code.message();
}

Error FileError::to_error(std::source_location where) const {
  return Error(Errc::io, describe(), where);
}

FileResult<std::string> read_file(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return failed(errno, path);
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      const int read_errno = errno;
      ::close(fd);
      return failed(read_errno, path);
    }
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return text;
}

FileResult<> write_new_file(const fs::path& path, std::string_view content, fs::perms mode) {
  // A leftover from an interrupted write may carry other permissions: start afresh.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return failed(errno, path);
  // O_EXCL makes the open fail if something has taken the name since the unlink, so the content
  // goes only into a file created here.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode_bits(mode));
  if (fd < 0) return failed(errno, path);
  const bool written = write_all(fd, content) && ::fsync(fd) == 0;
  // close() below may change errno, so the write or fsync error is kept apart; it counts only when
  // written is false.
  const int write_errno = errno;
  const bool closed = ::close(fd) == 0;
  if (!written || !closed) {
    const int error_number = !written ? write_errno : errno;
    ::unlink(path.c_str());
    return failed(error_number, path);
  }
  return {};
}

FileResult<> sync_folder(const fs::path& folder) {
  // A bare file name such as hub.db has an empty parent path, which here means the current folder.
  const fs::path name = folder.empty() ? fs::path(".") : folder;
  const int dir = ::open(name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return failed(errno, name);
  const bool synced = ::fsync(dir) == 0;
  const int sync_errno = errno;
  ::close(dir);
  if (!synced) return failed(sync_errno, name);
  return {};
}

FileResult<> replace_file(const fs::path& path, std::string_view content, fs::perms mode) {
  // The suffix is added to the whole name (hub.db.tmp), which keeps the file in the same folder,
  // since rename() works only within one file system.
  const fs::path temporary = fs::path(path.native() + ".tmp");
  if (auto written = write_new_file(temporary, content, mode); !written) return written;
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    const int rename_errno = errno;
    ::unlink(temporary.c_str());
    return failed(rename_errno, path);
  }
  // Make the rename itself durable.
  (void)sync_folder(path.parent_path());
  return {};
}

FileResult<> create_file(const fs::path& path, fs::perms mode) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, mode_bits(mode));
  if (fd < 0) return failed(errno, path);
  ::close(fd);
  return {};
}

FileResult<> set_permissions(const fs::path& path, fs::perms mode) {
  if (::chmod(path.c_str(), mode_bits(mode)) != 0) return failed(errno, path);
  return {};
}

FileResult<bool> restrict_to_owner(const fs::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return failed(errno, path);
  if ((info.st_mode & (S_IRWXG | S_IRWXO)) == 0) return false;
  // 0644 becomes 0600 and 0750 becomes 0700; the mask drops the setuid, setgid and sticky bits as
  // well.
  if (::chmod(path.c_str(), info.st_mode & S_IRWXU) != 0) return failed(errno, path);
  return true;
}

FileResult<> make_private_folders(const fs::path& path) {
  fs::path partial;
  for (const auto& part : path) {
    partial /= part;
    std::error_code ec;
    if (fs::exists(partial, ec)) continue;
    // EEXIST is accepted because another process may have made the folder after the exists()
    // check.
    if (::mkdir(partial.c_str(), mode_bits(kPrivateFolder)) != 0 && errno != EEXIST) return failed(errno, partial);
  }
  return set_permissions(path, kPrivateFolder);
}

FileResult<fs::path> make_temporary_folder(std::string_view prefix) {
  std::error_code ec;
  fs::path base = fs::temp_directory_path(ec);
  if (ec) base = "/tmp";
  std::string pattern = (base / (std::string(prefix) + "-XXXXXX")).string();
  // mkdtemp() writes the chosen characters over the X's in place, so pattern then holds the real
  // name.
  if (::mkdtemp(pattern.data()) == nullptr) return failed(errno, pattern);
  return fs::path(pattern);
}

}  // namespace lab::files
