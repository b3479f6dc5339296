#pragma once

// Replacing a system file the agent changes (the hosts file) so that it is
// never seen half written and keeps who may read and change it.

#include <filesystem>
#include <string_view>

#include "base/files.hpp"

namespace lab::platform {

// Writes `content` to a new file beside `path` with the owner, group and
// mode of the file at `path`, flushes it to the disk and renames it over
// `path`; a symbolic link is followed, and the file it names is replaced.
// On failure `path` is left whole and the new file removed. `path` must
// exist. Blocking.
[[nodiscard]] files::FileResult<> replace_file_keeping_access(const std::filesystem::path& path,
                                                              std::string_view content);

}  // namespace lab::platform
