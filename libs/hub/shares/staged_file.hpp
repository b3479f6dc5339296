#pragma once

// A staged file of a share being written: the open file and the running
// SHA-256 of the bytes written to it. Everything here blocks on the disk:
// call it through the blocking pool.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>

#include "base/error.hpp"

namespace lab::hub::shares {

// Where a share's upload stands.
enum class UploadState : std::uint8_t {
  none_open,  // no staged file is open; the next piece opens one
  open,       // the staged file of the current file is open
  closed,     // every file arrived, or the upload was given up
};

class StagedWriter {
 public:
  // Creates `path` for writing (emptied when it exists), owner-only.
  // Errors (io): the system's text.
  [[nodiscard]] static Result<std::unique_ptr<StagedWriter>> create(const std::filesystem::path& path);
  ~StagedWriter();
  StagedWriter(const StagedWriter&) = delete;
  StagedWriter& operator=(const StagedWriter&) = delete;

  // Writes all of `bytes` (an interrupted write is retried; a write that
  // takes nothing is an error) and adds them to the digest.
  [[nodiscard]] Result<> write(std::span<const std::uint8_t> bytes);

  // Flushes the file to the disk, closes it and gives the lower-case
  // hexadecimal SHA-256 of everything written. Errors (io): the system's
  // text; the file is closed either way.
  [[nodiscard]] Result<std::string> finish();

 private:
  struct Digest;
  StagedWriter(int fd, std::unique_ptr<Digest> digest);
  void close_file();
  int fd_;
  std::unique_ptr<Digest> digest_;
};

}  // namespace lab::hub::shares
