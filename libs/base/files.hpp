#pragma once

#include <expected>
#include <filesystem>
#include <source_location>
#include <string>
#include <string_view>
#include <system_error>

#include "base/error.hpp"

// File-system steps the lab's programs share: reading a whole file, replacing
// one so that it is never seen half written, files and folders only their
// owner may read, and fresh private temporary folders. Every function may be
// called from any thread; each blocks on the disk, so coroutines call them
// through a blocking pool.
namespace lab::files {

// A failed step: the operating system's error and the file or folder the
// step was about.
struct FileError {
  std::error_code code;
  std::filesystem::path path;

  // "<path>: <the system's text>" ("/data/ca.key: Permission denied").
  std::string describe() const;
  // The same as an Error of kind io, with describe() as its detail.
  Error to_error(std::source_location where = std::source_location::current()) const;

  bool operator==(const FileError&) const = default;
};

template <class T = void>
using FileResult = std::expected<T, FileError>;

// The permission sets the lab uses.
inline constexpr std::filesystem::perms kOwnerOnly =
    std::filesystem::perms::owner_read | std::filesystem::perms::owner_write;  // 0600
inline constexpr std::filesystem::perms kReadableByAll =
    kOwnerOnly | std::filesystem::perms::group_read | std::filesystem::perms::others_read;   // 0644
inline constexpr std::filesystem::perms kPrivateFolder = std::filesystem::perms::owner_all;  // 0700

// The whole content of a file, as bytes.
[[nodiscard]] FileResult<std::string> read_file(const std::filesystem::path& path);

// Writes `content` to "<path>.tmp", created afresh with `mode` (a leftover of
// that name is removed first), flushes it to the disk, renames it over
// `path` and flushes the folder, so `path` is always either the old file or
// the whole new one. On failure the temporary file is removed and `path` is
// untouched.
[[nodiscard]] FileResult<> replace_file(const std::filesystem::path& path, std::string_view content,
                                        std::filesystem::perms mode);

// Writes `content` to `path`, created afresh with `mode` from its first
// byte (a file of that name is removed first), and flushes it to the disk.
// On failure the file is removed. The first step of replace_file, for
// callers that move several files into place together.
[[nodiscard]] FileResult<> write_new_file(const std::filesystem::path& path, std::string_view content,
                                          std::filesystem::perms mode);

// Flushes a folder's entries (the renames done in it) to the disk.
[[nodiscard]] FileResult<> sync_folder(const std::filesystem::path& folder);

// Creates `path` empty with `mode` when it does not exist; an existing file
// keeps its content and its permissions. Fails when the file can be neither
// created nor opened for reading and writing.
[[nodiscard]] FileResult<> create_file(const std::filesystem::path& path, std::filesystem::perms mode);

// Sets the permissions of `path` to exactly `mode`.
[[nodiscard]] FileResult<> set_permissions(const std::filesystem::path& path, std::filesystem::perms mode);

// Takes every group and other permission away from `path` and keeps the
// owner's. True when that changed the permissions, false when the file was
// already its owner's only.
[[nodiscard]] FileResult<bool> restrict_to_owner(const std::filesystem::path& path);

// Creates `path` and each missing folder above it with kPrivateFolder, then
// sets `path` itself to kPrivateFolder (folders that existed above it keep
// theirs). The error names the folder that could not be made.
[[nodiscard]] FileResult<> make_private_folders(const std::filesystem::path& path);

// A new folder "<prefix>-XXXXXX" in the system's temporary folder ("/tmp"
// when that is unknown), with six unguessable characters, readable by its
// owner only. The caller removes it.
[[nodiscard]] FileResult<std::filesystem::path> make_temporary_folder(std::string_view prefix);

}  // namespace lab::files
