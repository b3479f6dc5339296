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
