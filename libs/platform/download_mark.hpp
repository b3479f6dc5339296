#pragma once

// The "downloaded from the internet" mark a received file carries, so that
// the desktop warns before running it. On Windows it is the file's
// ":Zone.Identifier" stream holding kZoneIdentifier; Linux has no such
// mark, and a file named "x:Zone.Identifier" would only be a stray second
// file, so the Linux backend marks nothing.

#include <filesystem>
#include <memory>
#include <string_view>

#include "base/error.hpp"

namespace lab::platform {

// The stream's content: internet zone, CR LF line ends (26 bytes).
inline constexpr std::string_view kZoneIdentifier = "[ZoneTransfer]\r\nZoneId=3\r\n";

class DownloadMark {
 public:
  virtual ~DownloadMark() = default;
  // Marks the file at `path`. Blocking; any thread.
  [[nodiscard]] virtual Result<> mark(const std::filesystem::path& path) = 0;
};

std::shared_ptr<DownloadMark> system_download_mark();

}  // namespace lab::platform
