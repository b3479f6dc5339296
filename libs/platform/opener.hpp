#pragma once

// Opens a file or a website with the user's own program, or shows a folder,
// as the desktop would on a double click. Here that is `xdg-open`, found on
// PATH and started with an argument vector (never through a shell), with
// /dev/null for its standard input, output and error and no other
// descriptor of ours: a viewer it starts must not keep our socket or our
// lock file open after we end. Windows asks the shell to "open".

#include <filesystem>
#include <memory>
#include <string>

#include "base/error.hpp"

namespace lab::platform {

class Opener {
 public:
  virtual ~Opener() = default;
  // Starts the user's program for a file path or an http(s) address.
  // Answers once the program has started (not when it ends): an error
  // "could not start xdg-open: {cause}" otherwise. Blocking; any thread.
  [[nodiscard]] virtual Result<> open(const std::string& target) = 0;
  // Shows `folder` in the file manager; the same answers as open().
  [[nodiscard]] virtual Result<> show_folder(const std::filesystem::path& folder) = 0;
};

std::shared_ptr<Opener> system_opener();

}  // namespace lab::platform
