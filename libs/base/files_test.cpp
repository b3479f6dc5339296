/*
 * Exercises the file helpers against a real file system: each test makes its own temporary folder,
 * calls one or more helpers there, and checks content and permission bits. The small functions at
 * the top read and write with the standard library and stat alone, so expectations don't lean on
 * the helpers under test.
 */
#include "base/files.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>

#include "base/temp_folder.hpp"

namespace lab::files {
namespace {

namespace fs = std::filesystem;

// Keeps the permission, set-id and sticky bits and masks off the file type. A failed stat is
// reported and yields 0, since `info` starts zeroed.
unsigned mode_of(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

void write_text(const fs::path& path, std::string_view text) {
  std::ofstream(path, std::ios::binary) << text;
}

// A file that cannot be opened reads as an empty string.
std::string text_of(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(Files, ReplaceFileWritesTheWholeFileWithItsMode) {
  const TempFolder tmp;
  const fs::path key = tmp / "ca.key";
  // A leftover of an interrupted write, readable by all.
  write_text(tmp / "ca.key.tmp", "half");
  fs::permissions(tmp / "ca.key.tmp", fs::perms(0644));

  ASSERT_TRUE(replace_file(key, "first", kOwnerOnly));
  EXPECT_EQ(text_of(key), "first");
  EXPECT_EQ(mode_of(key), 0600u);
  EXPECT_FALSE(fs::exists(tmp / "ca.key.tmp"));

  // The target now exists with mode 0600, so reading 0644 afterwards shows that the mode comes
  // from the argument, not from the file replaced.
  ASSERT_TRUE(replace_file(key, "second", kReadableByAll));
  EXPECT_EQ(text_of(key), "second");
  EXPECT_EQ(mode_of(key), 0644u);
  EXPECT_EQ(read_file(key), "second");
}

TEST(Files, AFailedReplaceLeavesTheOldFile) {
  const TempFolder tmp;
  const fs::path cert = tmp / "ca.crt";
  write_text(cert, "old");
  // A folder where the temporary file would go.
  fs::create_directories(tmp / "ca.crt.tmp" / "inside");

  const auto replaced = replace_file(cert, "new", kReadableByAll);
  ASSERT_FALSE(replaced);
  // The error names the temporary path, where the write failed, not the certificate.
  EXPECT_EQ(replaced.error().path, tmp / "ca.crt.tmp");
  EXPECT_EQ(replaced.error().to_error().code(), Errc::io);
  EXPECT_EQ(text_of(cert), "old");
}

TEST(Files, ReadFileNamesWhatItCouldNotRead) {
  const TempFolder tmp;
  const auto missing = read_file(tmp / "nothing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, std::errc::no_such_file_or_directory);
  EXPECT_EQ(missing.error().describe(), (tmp / "nothing").string() + ": No such file or directory");
}

TEST(Files, CreateFileKeepsAnExistingFile) {
  const TempFolder tmp;
  ASSERT_TRUE(create_file(tmp / "hub.db", kOwnerOnly));
  EXPECT_EQ(mode_of(tmp / "hub.db"), 0600u);
  EXPECT_EQ(fs::file_size(tmp / "hub.db"), 0u);

  write_text(tmp / "kept", "content");
  fs::permissions(tmp / "kept", fs::perms(0644));
  // The requested mode applies only to a file that is newly created: 0644 stays until
  // set_permissions narrows it.
  ASSERT_TRUE(create_file(tmp / "kept", kOwnerOnly));
  EXPECT_EQ(text_of(tmp / "kept"), "content");
  EXPECT_EQ(mode_of(tmp / "kept"), 0644u);
  ASSERT_TRUE(set_permissions(tmp / "kept", kOwnerOnly));
  EXPECT_EQ(mode_of(tmp / "kept"), 0600u);

  // The parent folder is not made on the way.
  EXPECT_FALSE(create_file(tmp / "no folder" / "hub.db", kOwnerOnly));
}

// Group and other bits are dropped and the owner's kept, so 0755 becomes 0700; the result tells
// whether anything had to change.
TEST(Files, RestrictToOwnerKeepsTheOwnersBits) {
  struct Case {
    unsigned before;
    unsigned after;
    bool changed;
  };
  const TempFolder tmp;
  for (const Case c :
       {Case{0644, 0600, true}, Case{0755, 0700, true}, Case{0600, 0600, false}, Case{0400, 0400, false}}) {
    // The trace prints the mode in decimal: 0644 shows as 420.
    SCOPED_TRACE(c.before);
    const fs::path file = tmp / "file";
    write_text(file, "x");
    fs::permissions(file, fs::perms(c.before));
    const auto changed = restrict_to_owner(file);
    ASSERT_TRUE(changed);
    EXPECT_EQ(*changed, c.changed);
    EXPECT_EQ(mode_of(file), c.after);
    fs::remove(file);
  }
  EXPECT_FALSE(restrict_to_owner(tmp / "missing"));
}

TEST(Files, PrivateFoldersAreTheOwnersOnly) {
  const TempFolder tmp;
  const fs::path data = tmp / "a" / "b" / "hub";
  ASSERT_TRUE(make_private_folders(data));
  // The parents made on the way get the private mode too, not just the last folder.
  for (const fs::path& folder : {tmp / "a", tmp / "a" / "b", data}) EXPECT_EQ(mode_of(folder), 0700u) << folder;

  // An existing folder is narrowed; a file in the way is named.
  fs::permissions(data, fs::perms(0755));
  ASSERT_TRUE(make_private_folders(data));
  EXPECT_EQ(mode_of(data), 0700u);
  write_text(tmp / "file", "x");
  const auto blocked = make_private_folders(tmp / "file" / "hub");
  ASSERT_FALSE(blocked);
  // The error carries the folder asked for, not the file that blocks it.
  EXPECT_EQ(blocked.error().path, tmp / "file" / "hub");
}

TEST(Files, TemporaryFoldersAreNewAndPrivate) {
  const auto first = make_temporary_folder("lab-files-test");
  const auto second = make_temporary_folder("lab-files-test");
  // Both must hold a path before they are dereferenced below.
  ASSERT_TRUE(first && second);
  EXPECT_NE(*first, *second);
  EXPECT_TRUE(first->filename().string().starts_with("lab-files-test-"));
  EXPECT_EQ(mode_of(*first), 0700u);
  // No TempFolder owns these two, so the test removes them itself.
  fs::remove(*first);
  fs::remove(*second);
}

}  // namespace
}  // namespace lab::files
