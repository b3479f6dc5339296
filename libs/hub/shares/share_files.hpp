#pragma once

// A console's request to send files to PCs: the checks, the choice of
// target PCs and the share with its staging folder. Blocks on the disk and
// the store: call it through the blocking pool.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hub/core/devices.hpp"
#include "hub/shares/share_settling.hpp"
#include "protocol/records.hpp"
#include "protocol/validation.hpp"

namespace lab::hub::shares {

inline constexpr std::size_t kMaxFiles = 20;
inline constexpr std::uint64_t kMaxTotalBytes = 209'715'200;  // 200 MiB
inline constexpr std::size_t kMaxTargets = 500;
inline constexpr std::size_t kMaxUnsettled = 4;
inline constexpr std::size_t kMaxNameChars = protocol::kMaxFileNameChars;

// The file-name rule the agent applies too.
using protocol::allowed_file_name;

// The device ids of every PC with a connection that is online. The caller
// holds the "devices lock".
std::vector<std::string> select_share_targets(const core::DeviceTable& devices);

// The request `share_files` of a logged-in user on console `console`:
// checks it, picks the target PCs, creates the share's staging folder and
// stores the share; the files of a share of only empty files are offered at
// once. None on success; otherwise the text the console is answered with,
// and nothing is kept.
std::optional<std::string> handle_share_files(const ShareEnd& end, std::uint64_t console, const std::string& user,
                                              const std::string& actor, const protocol::msg::ShareFiles& request);

}  // namespace lab::hub::shares
