/*
 * Checks the file replacement on real files by looking at what a reader of the folder would see:
 * content, owner, mode, inode and leftover files. The small helpers read, write and count entries.
 * Some steps depend on whether the tests run as root, because root can give files away and is not
 * stopped by folder permissions.
 */
#include "platform/replace_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

#include "base/temp_folder.hpp"

namespace lab::platform {
namespace {

namespace fs = std::filesystem;

std::string read_bytes(const fs::path& path) {
  auto content = files::read_file(path);
  // A failed read becomes a text that no test expects, so the comparison fails and shows it.
  return content ? *content : "<unreadable>";
}

void write_bytes(const fs::path& path, std::string_view bytes) {
  // The temporary stream closes at the end of the statement, so the bytes are in the file before
  // the caller goes on.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

std::size_t entries(const fs::path& folder) {
  // Directory iteration leaves out "." and "..", so a folder holding one file counts 1.
  return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

TEST(ReplaceFileKeepingAccess, KeepsOwnerGroupAndMode) {
  TempFolder folder;
  const auto hosts = folder / "hosts";
  write_bytes(hosts, "127.0.0.1 localhost\n");
  ASSERT_EQ(::chmod(hosts.c_str(), 0640), 0);
  // As root the file can belong to someone else, as /etc/hosts belongs to
  // root while the tests' files belong to whoever runs them.
  const bool root = ::geteuid() == 0;
  if (root) {
    ASSERT_EQ(::chown(hosts.c_str(), 4242, 4343), 0);
  }
  // Taken after chmod and chown, so it holds the owner and group to be kept, whichever user runs
  // the test.
  struct stat before {};
  ASSERT_EQ(::stat(hosts.c_str(), &before), 0);

  // The bytes FF and FE are not valid UTF-8, so the content must pass through unchanged as bytes.
  auto replaced = replace_file_keeping_access(hosts, "new\xFF\xFE bytes\n");
  ASSERT_TRUE(replaced.has_value()) << replaced.error().describe();
  struct stat after {};
  ASSERT_EQ(::stat(hosts.c_str(), &after), 0);
  EXPECT_EQ(read_bytes(hosts), "new\xFF\xFE bytes\n");
  EXPECT_EQ(after.st_mode & 07777, 0640u);
  EXPECT_EQ(after.st_uid, before.st_uid);
  EXPECT_EQ(after.st_gid, before.st_gid);
  if (root) {
    EXPECT_EQ(after.st_uid, 4242u);
  }
  // A rename brings in a new file with its own inode; writing in place would keep the old number.
  EXPECT_NE(after.st_ino, before.st_ino) << "written in place, not renamed over";
  EXPECT_EQ(entries(folder.path()), 1u) << "a temporary file was left";
}

TEST(ReplaceFileKeepingAccess, ReplacesTheFileALinkNames) {
  TempFolder folder;
  fs::create_directory(folder / "real");
  write_bytes(folder / "real" / "hosts", "old\n");
  fs::create_symlink(folder / "real" / "hosts", folder / "hosts");

  ASSERT_TRUE(replace_file_keeping_access(folder / "hosts", "new\n").has_value());
  // Renaming over the link itself would turn it into a plain file and leave the real one old.
  EXPECT_TRUE(fs::is_symlink(folder / "hosts"));
  EXPECT_EQ(read_bytes(folder / "real" / "hosts"), "new\n");
}

TEST(ReplaceFileKeepingAccess, AFolderNoFileCanBeMadeInLeavesTheFileWhole) {
  TempFolder folder;
  const auto hosts = folder / "hosts";
  write_bytes(hosts, "127.0.0.1 localhost\n");
  ::chmod(hosts.c_str(), 0666);  // writable in place: only the folder says no

  int error_number = 0;
  if (::geteuid() != 0) {
    // Without write permission on the folder, no new file can be made beside `hosts`.
    ASSERT_EQ(::chmod(folder.path().c_str(), 0555), 0);
    auto replaced = replace_file_keeping_access(hosts, "new\n");
    ASSERT_FALSE(replaced.has_value());
    error_number = replaced.error().code.value();
    EXPECT_EQ(replaced.error().path, hosts);
  } else {
    // Root writes into any folder; an unprivileged child tries instead.
    ASSERT_EQ(::chmod(folder.path().c_str(), 0755), 0);
    // The child gives up root for good while the parent keeps it for the cleanup.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // The group goes first, because after setuid the process may no longer change it. The child
      // leaves by _exit, so it runs neither the folder's cleanup nor the rest of the tests.
      if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(100);
      auto replaced = replace_file_keeping_access(hosts, "new\n");
      ::_exit(replaced ? 101 : replaced.error().code.value());
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    // The child's exit status carries the error number: EACCES is 13 on Linux, while 100 means the
    // user change failed and 101 that the replacement unexpectedly worked.
    error_number = WEXITSTATUS(status);
  }
  EXPECT_EQ(error_number, EACCES);
  EXPECT_EQ(read_bytes(hosts), "127.0.0.1 localhost\n");
  EXPECT_EQ(entries(folder.path()), 1u);
}

TEST(ReplaceFileKeepingAccess, AMissingFileIsAnError) {
  TempFolder folder;
  auto replaced = replace_file_keeping_access(folder / "hosts", "new\n");
  ASSERT_FALSE(replaced.has_value());
  EXPECT_EQ(replaced.error().code, std::errc::no_such_file_or_directory);
  // The failed call must not create the file either.
  EXPECT_FALSE(fs::exists(folder / "hosts"));
}

}  // namespace
}  // namespace lab::platform
