#include "hub/console/binary_frames.hpp"

#include <memory>
#include <span>
#include <utility>

#include <fmt/format.h>

#include "base/log.hpp"
#include "hub/classes/presenting.hpp"
#include "hub/shares/upload.hpp"
#include "protocol/slide_frame.hpp"
#include "protocol/upload_frame.hpp"

namespace lab::hub::console {
namespace {

const log::Logger kLog{"lab_hub"};

void receive_slide(const classes::PresentParts& present, std::uint64_t console, std::string frame) {
  if (auto error = protocol::slide_frame_error(frame)) {
    kLog.warn("bad picture of the teacher's screen dropped: {} console={}", *error, console);
    return;
  }
  // The console's one buffer goes to every PC's presentation: moved, never copied.
  (void)classes::keep_slide(present, console, std::make_shared<const std::string>(std::move(frame)));
}

}  // namespace

boost::asio::awaitable<void> receive_console_frame(const FrameParts& parts, std::shared_ptr<BlockingPool> pool,
                                                   std::uint64_t console, std::string frame) {
  if (frame.empty() || static_cast<std::uint8_t>(frame[0]) != protocol::kUploadFrameKind) {
    receive_slide(parts.present, console, std::move(frame));
    co_return;
  }
  auto writing = blocking(*pool, [&parts, console, frame = std::move(frame)] {
    const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(frame.data()), frame.size());
    shares::receive_upload_piece(parts.shares, console, bytes);
  });
  co_await std::move(writing);
}

}  // namespace lab::hub::console
