#include "protocol/picture_frame.hpp"

#include <array>
#include <cstring>

namespace lab::protocol {
namespace {

constexpr std::array<unsigned char, 8> kPngSignature = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};

std::uint8_t byte_at(std::string_view bytes, std::size_t at) {
  return static_cast<std::uint8_t>(bytes[at]);
}

std::uint64_t read_be(std::string_view bytes, std::size_t at, std::size_t count) {
  std::uint64_t value = 0;
  for (std::size_t k = 0; k < count; ++k) value = (value << 8) | byte_at(bytes, at + k);
  return value;
}

void write_be(char* out, std::uint64_t value, std::size_t count) {
  for (std::size_t k = 0; k < count; ++k) out[k] = static_cast<char>(value >> (8 * (count - 1 - k)));
}

bool starts_with(std::string_view bytes, std::size_t at, std::string_view prefix) {
  return bytes.size() >= at + prefix.size() && bytes.substr(at, prefix.size()) == prefix;
}

bool signature_matches(std::uint8_t format, std::string_view picture) {
  switch (format) {
    case kFormatJpeg: return starts_with(picture, 0, "\xFF\xD8\xFF");
    case kFormatPng:
      return starts_with(picture, 0,
                         std::string_view(reinterpret_cast<const char*>(kPngSignature.data()), kPngSignature.size()));
    case kFormatWebp: return picture.size() >= 12 && starts_with(picture, 0, "RIFF") && starts_with(picture, 8, "WEBP");
    default: return false;
  }
}

// Lays out the fields after the kind and version (or after the device id)
// at `out`.
void write_fields(char* out, const ThumbnailFrame& frame) {
  write_be(out, frame.taken_at, 8);
  write_be(out + 8, frame.width, 2);
  write_be(out + 10, frame.height, 2);
  out[12] = static_cast<char>(frame.format);
  if (!frame.picture.empty()) std::memcpy(out + 13, frame.picture.data(), frame.picture.size());
}

}  // namespace

std::expected<ThumbnailFrame, PictureFrameError> read_thumbnail_frame(std::string_view message) {
  using namespace frame_error;
  if (message.size() < 2) return std::unexpected(TooShort{});
  if (byte_at(message, 0) != kThumbnailKind) return std::unexpected(NotThumbnail{});
  if (byte_at(message, 1) != kThumbnailVersion) return std::unexpected(Version{byte_at(message, 1)});
  if (message.size() < kThumbnailHeader) return std::unexpected(TooShort{});
  ThumbnailFrame frame;
  frame.taken_at = read_be(message, 2, 8);
  frame.width = static_cast<std::uint16_t>(read_be(message, 10, 2));
  frame.height = static_cast<std::uint16_t>(read_be(message, 12, 2));
  frame.format = byte_at(message, 14);
  frame.picture = message.substr(kThumbnailHeader);
  if (frame.format != kFormatJpeg && frame.format != kFormatWebp && frame.format != kFormatPng) {
    return std::unexpected(Format{frame.format});
  }
  if (auto checked = check_picture(frame); !checked) return std::unexpected(checked.error());
  return frame;
}

std::expected<void, PictureFrameError> check_picture(const ThumbnailFrame& thumbnail) {
  using namespace frame_error;
  auto side_ok = [](std::uint16_t side) { return side >= 1 && side <= kMaxThumbnailSide; };
  if (!side_ok(thumbnail.width) || !side_ok(thumbnail.height)) {
    return std::unexpected(Size{thumbnail.width, thumbnail.height});
  }
  if (thumbnail.picture.empty()) return std::unexpected(Empty{});
  if (thumbnail.picture.size() > kMaxPictureBytes) return std::unexpected(TooLarge{thumbnail.picture.size()});
  if (!signature_matches(thumbnail.format, thumbnail.picture)) return std::unexpected(MagicMismatch{});
  return {};
}

std::string write_thumbnail_frame(const ThumbnailFrame& frame) {
  std::string out(kThumbnailHeader + frame.picture.size(), '\0');
  out[0] = static_cast<char>(kThumbnailKind);
  out[1] = static_cast<char>(kThumbnailVersion);
  write_fields(out.data() + 2, frame);
  return out;
}

std::expected<std::string, PictureFrameError> build_picture_frame(std::string_view device_id,
                                                                  const ThumbnailFrame& thumbnail) {
  if (!valid_device_id(device_id)) return std::unexpected(frame_error::BadDeviceId{});
  std::string out(16 + device_id.size() + thumbnail.picture.size(), '\0');
  out[0] = static_cast<char>(kThumbnailKind);
  out[1] = static_cast<char>(kThumbnailVersion);
  out[2] = static_cast<char>(device_id.size());
  std::memcpy(out.data() + 3, device_id.data(), device_id.size());
  write_fields(out.data() + 3 + device_id.size(), thumbnail);
  return out;
}

}  // namespace lab::protocol
