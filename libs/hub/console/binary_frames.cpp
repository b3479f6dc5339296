#include "hub/console/binary_frames.hpp"

#include <memory>
#include <span>
#include <utility>

#include <fmt/format.h>

#include "base/log.hpp"
#include "hub/classes/presenting.hpp"
#include "hub/shares/upload.hpp"
#include "protocol/upload_frame.hpp"
#include "protocol/validation.hpp"

namespace lab::hub::console {
namespace {

const log::Logger kLog{"lab_hub"};

constexpr std::uint8_t kSlideKind = 0x53;  // 'S'
constexpr std::uint8_t kSlideVersion = 1;

std::uint16_t u16_at(std::string_view bytes, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[at]) << 8 |
                                    static_cast<unsigned char>(bytes[at + 1]));
}

void receive_slide(const classes::PresentParts& present, std::uint64_t console, std::string frame) {
  if (auto error = slide_frame_error(frame)) {
    kLog.warn("bad picture of the teacher's screen dropped: {} console={}", *error, console);
    return;
  }
  // The console's one buffer goes to every PC's presentation: moved, never copied.
  (void)classes::keep_slide(present, console, std::make_shared<const std::string>(std::move(frame)));
}

}  // namespace

std::optional<std::string> slide_frame_error(std::string_view frame) {
  if (frame.size() < kSlideHeaderBytes + 4) return std::string("slide frame too short");
  if (static_cast<std::uint8_t>(frame[0]) != kSlideKind) return std::string("not a slide frame");
  if (static_cast<std::uint8_t>(frame[1]) != kSlideVersion) {
    return fmt::format("slide frame version {} not understood", static_cast<std::uint8_t>(frame[1]));
  }
  const std::uint16_t width = u16_at(frame, 6);
  const std::uint16_t height = u16_at(frame, 8);
  if (width < 1 || width > kMaxSlideSide || height < 1 || height > kMaxSlideSide) {
    return fmt::format("slide of {}\u00d7{} is not allowed", width, height);
  }
  const std::size_t picture = frame.size() - kSlideHeaderBytes;
  if (picture > kMaxSlidePictureBytes) return fmt::format("slide of {} bytes is too large", picture);
  if (static_cast<std::uint8_t>(frame[10]) != 0xFF || static_cast<std::uint8_t>(frame[11]) != 0xD8) {
    return protocol::slide_error();
  }
  return std::nullopt;
}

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
