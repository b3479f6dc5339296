#pragma once

// One running instance per lock file: an exclusive lock on a file that the
// system drops when the holder ends, however it ends.

#include <filesystem>
#include <memory>
#include <string>

#include "base/error.hpp"

namespace lab::platform {

class SingleInstanceLock {
 public:
  // Takes the lock on `path` without waiting; the file is created with
  // owner-only permissions when missing and kept afterwards. Fails with
  // Errc::already_exists when another process (or another lock object)
  // holds it, and with Errc::io naming the file when it cannot be opened or
  // locked for another reason.
  [[nodiscard]] static Result<SingleInstanceLock> acquire(const std::filesystem::path& path);

  SingleInstanceLock(SingleInstanceLock&&) noexcept;
  SingleInstanceLock& operator=(SingleInstanceLock&&) noexcept;
  // Releases the lock.
  ~SingleInstanceLock();

 private:
  struct Impl;
  explicit SingleInstanceLock(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace lab::platform
