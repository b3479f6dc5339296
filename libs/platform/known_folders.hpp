#pragma once

// The user's folders the student app saves into: the documents folder, else
// the home folder. The Linux backend reads the XDG user directories
// (user-dirs.dirs); Windows asks for the Documents and profile known
// folders.

#include <filesystem>
#include <memory>
#include <optional>

namespace lab::platform {

class KnownFolders {
 public:
  virtual ~KnownFolders() = default;
  // None when the system names no such folder. Any thread.
  virtual std::optional<std::filesystem::path> documents() const = 0;
  virtual std::optional<std::filesystem::path> home() const = 0;
};

// The system's folders.
std::shared_ptr<KnownFolders> system_known_folders();

}  // namespace lab::platform
