#pragma once

// The binary messages of a logged-in console: upload pieces of its file
// shares (first byte 'U') and, for anything else, slides of the teacher's
// screen. A frame is never answered and never closes the connection: a bad
// one is logged and dropped.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "base/async/blocking.hpp"
#include "hub/classes/presenting.hpp"
#include "hub/shares/share_settling.hpp"

namespace lab::hub::console {

inline constexpr std::size_t kSlideHeaderBytes = 10;
inline constexpr std::size_t kMaxSlidePictureBytes = 1'572'864;
inline constexpr std::uint16_t kMaxSlideSide = 2560;

// The first check a slide frame fails, as its log text ("slide frame too
// short", "not a slide frame", "slide frame version 2 not understood",
// "slide of 0×480 is not allowed", "slide of 1572865 bytes is too large",
// "slide is not a JPEG"); none for a frame that passes them all.
std::optional<std::string> slide_frame_error(std::string_view frame);

// What a console's binary messages touch.
struct FrameParts {
  classes::PresentParts present;
  shares::ShareEnd shares;
};

// One binary message from console `console`, on the console's own task:
// an upload piece is checked and written through the blocking pool (the
// session reads the next frame only after it), a slide is checked and
// offered to the presentation. `parts` must outlive the co_await.
boost::asio::awaitable<void> receive_console_frame(const FrameParts& parts, std::shared_ptr<BlockingPool> pool,
                                                   std::uint64_t console, std::string frame);

}  // namespace lab::hub::console
