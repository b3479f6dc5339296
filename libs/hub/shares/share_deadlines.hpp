#pragma once

// The time limits of shares and their clean-up: stalled uploads and
// unanswered deliveries are failed, settled shares are forgotten a day
// later, and a console that leaves gives up its unfinished uploads.
// tidy_shares and fail_console_uploads block on the disk and the store:
// call them through the blocking pool.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "hub/shares/share_settling.hpp"

namespace lab::hub::shares {

inline constexpr std::uint64_t kPieceTimeoutMs = 120'000;
inline constexpr std::uint64_t kDeliveryTimeoutMs = 300'000;
inline constexpr std::uint64_t kSettledKeptMs = 86'400'000;

// The time-outs of one share at `now` (ms): more than 300,000 ms after the
// upload ended with a target still sending, those targets fail with "The PC
// did not answer in time."; still uploading with more than 120,000 ms since
// the last piece, the upload is given up. Then the share's id and view, for
// finish_share once the lock is released; none when nothing changed. A
// clock set back fires nothing. The caller holds the shares table lock.
std::optional<std::pair<std::string, protocol::ShareView>> check_share_deadlines(Share& share, std::uint64_t now);

// The shares step of the hub's periodic watch at `now` (ms): forgets the
// shares settled more than 86,400,000 ms before (their folders deleted),
// runs the time-outs of the others, then finish_share for each share they
// changed, after the shares table lock is released.
void tidy_shares(const ShareEnd& end, std::uint64_t now);

// The uploads of console `console` that have not ended are given up (every
// target still sending fails with "The files did not finish uploading.")
// and finished; its shares already uploaded keep being delivered.
void fail_console_uploads(const ShareEnd& end, std::uint64_t console);

}  // namespace lab::hub::shares
