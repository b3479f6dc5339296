#include "protocol/picture_frame.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace lab::protocol {
namespace {

const std::string kJpeg = "\xFF\xD8\xFF\xE0";
const std::string kPng = std::string("\x89PNG\r\n\x1A\n", 8) + "IHDR";
const std::string kWebp("RIFF\x10\x00\x00\x00WEBPVP8 ", 16);

// A thumbnail message: the 15-byte header with these fields, then `picture`.
std::string thumbnail(std::uint16_t width, std::uint16_t height, std::uint8_t format, std::string_view picture,
                      std::uint8_t kind = 0x54, std::uint8_t version = 1) {
  std::string out;
  out.push_back(static_cast<char>(kind));
  out.push_back(static_cast<char>(version));
  for (int k = 7; k >= 0; --k) out.push_back(static_cast<char>((std::uint64_t{1'700'000'000'123} >> (8 * k)) & 0xFF));
  out.push_back(static_cast<char>(width >> 8));
  out.push_back(static_cast<char>(width & 0xFF));
  out.push_back(static_cast<char>(height >> 8));
  out.push_back(static_cast<char>(height & 0xFF));
  out.push_back(static_cast<char>(format));
  out.append(picture);
  return out;
}

std::string outcome(std::string_view message) {
  auto frame = read_thumbnail_frame(message);
  if (!frame) return frame_error_text(frame.error());
  return "ok " + std::to_string(frame->width) + "x" + std::to_string(frame->height) + " " +
         std::to_string(frame->picture.size());
}

TEST(ThumbnailFrame, ChecksInOrder) {
  const std::string largest_jpeg = kJpeg + std::string(262'144 - kJpeg.size(), 'x');
  struct Case {
    std::string_view name;
    std::string message;
    std::string want;
  };
  const Case cases[] = {
      {"empty", "", "frame too short"},
      {"one byte", "T", "frame too short"},
      {"another kind", "S\x01", "not a thumbnail frame"},
      {"version 2", thumbnail(10, 10, 1, kJpeg, 0x54, 2), "thumbnail version 2 not supported"},
      {"version before length", "T\x02", "thumbnail version 2 not supported"},
      {"14 bytes", thumbnail(10, 10, 1, "").substr(0, 14), "frame too short"},
      {"format 4", thumbnail(10, 10, 4, kJpeg), "image format 4 not supported"},
      {"format before size", thumbnail(0, 0, 0, ""), "image format 0 not supported"},
      {"15 bytes of 0x480", thumbnail(0, 480, 1, ""), "picture size 0\u00d7480 not allowed"},
      {"1921 wide", thumbnail(1921, 10, 1, kJpeg), "picture size 1921\u00d710 not allowed"},
      {"no picture", thumbnail(1920, 1920, 1, ""), "picture is empty"},
      {"262,159 bytes", thumbnail(640, 480, 1, largest_jpeg), "ok 640x480 262144"},
      {"262,160 bytes", thumbnail(640, 480, 1, largest_jpeg + "x"), "picture of 262145 bytes is larger than 262144"},
      {"17-byte JPEG", thumbnail(640, 480, 1, "\xFF\xD8"), "picture bytes do not match their format"},
      {"JPEG", thumbnail(1, 1, 1, kJpeg), "ok 1x1 4"},
      {"PNG", thumbnail(1, 1, 3, kPng), "ok 1x1 12"},
      {"PNG as JPEG", thumbnail(1, 1, 1, kPng), "picture bytes do not match their format"},
      {"WebP", thumbnail(1, 1, 2, kWebp), "ok 1x1 16"},
      {"WebP too short", thumbnail(1, 1, 2, kWebp.substr(0, 11)), "picture bytes do not match their format"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(outcome(c.message), c.want);
  }
}

TEST(ThumbnailFrame, AgentWritesExactlyTheReadForm) {
  const std::string message = thumbnail(640, 480, 1, kJpeg);
  auto frame = read_thumbnail_frame(message);
  ASSERT_TRUE(frame.has_value());
  EXPECT_EQ(frame->taken_at, 1'700'000'000'123U);
  const std::string written = write_thumbnail_frame(*frame);
  EXPECT_EQ(written.size(), 15 + kJpeg.size());
  EXPECT_EQ(written, message);
}

TEST(PictureFrame, NamesThePcBeforeTheCopiedFields) {
  const std::string message = thumbnail(640, 480, 1, kJpeg);
  auto frame = read_thumbnail_frame(message);
  ASSERT_TRUE(frame.has_value());
  auto picture = build_picture_frame("PC-01", *frame);
  ASSERT_TRUE(picture.has_value());
  EXPECT_EQ(picture->size(), 16 + 5 + kJpeg.size());
  EXPECT_EQ(picture->substr(0, 8), std::string("T\x01\x05PC-01", 8));
  // taken_at, width, height, format and the picture follow as they came.
  EXPECT_EQ(picture->substr(8), message.substr(2));

  for (std::string_view bad : {"", "PC 01", "PC/01"}) {
    SCOPED_TRACE(bad);
    auto refused = build_picture_frame(bad, *frame);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(frame_error_text(refused.error()), "device id not valid");
  }
  EXPECT_FALSE(build_picture_frame(std::string(65, 'a'), *frame).has_value());
  EXPECT_EQ(build_picture_frame(std::string(64, 'a'), *frame)->size(), 16 + 64 + kJpeg.size());
}

}  // namespace
}  // namespace lab::protocol
