/*
 * Checks parsing and building of upload frames against a frame written out by hand, so that an
 * error made the same way in both directions still shows. Sizes at and just past the limits are
 * covered, as are the error texts. Frames are kept in named variables where the parsed data is
 * read later, since that data is a view.
 */
#include "protocol/upload_frame.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace lab::protocol {
namespace {

// The same 16 bytes as in the header of frame_with, in text form.
constexpr std::string_view kShareId = "00112233445566778899aabbccddeeff";

// The header carries file index 0x0102; its two bytes differ, so reading them in the wrong order
// would give 0x0201 and fail.
std::vector<std::uint8_t> frame_with(std::size_t data_bytes) {
  std::vector<std::uint8_t> frame = {'U',  1,    0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                                     0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff, 0x01, 0x02};
  // The data counts up from 0 and starts again at 0 after 255.
  for (std::size_t i = 0; i < data_bytes; ++i) frame.push_back(static_cast<std::uint8_t>(i));
  return frame;
}

TEST(UploadFrame, ReadsTheLayout) {
  const auto frame = frame_with(3);
  const auto read = parse_upload_frame(frame);
  // ASSERT ends the test here on failure, before `read` is dereferenced without a value.
  ASSERT_TRUE(read.has_value()) << read.error().describe();
  EXPECT_EQ(read->share_id_text(), kShareId);
  EXPECT_EQ(read->file_index, 0x0102);
  EXPECT_EQ(std::vector<std::uint8_t>(read->data.begin(), read->data.end()), (std::vector<std::uint8_t>{0, 1, 2}));
}

TEST(UploadFrame, BuildsWhatItReads) {
  const std::vector<std::uint8_t> data = {9, 8, 7, 6};
  const auto built = build_upload_frame(kShareId, 0x0102, data);
  ASSERT_TRUE(built.has_value());
  // The expected frame is the bare 20-byte header with the data appended, 24 bytes in all.
  auto want = frame_with(0);
  want.insert(want.end(), data.begin(), data.end());
  EXPECT_EQ(*built, want);

  // Both limits at once: the greatest 16-bit index and a full piece. `largest` has to outlive
  // `read`, whose data points into it.
  const auto largest = build_upload_frame(kShareId, 65535, std::vector<std::uint8_t>(kMaxUploadPieceBytes));
  ASSERT_TRUE(largest.has_value());
  const auto read = parse_upload_frame(*largest);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->file_index, 65535);
  EXPECT_EQ(read->data.size(), kMaxUploadPieceBytes);
}

TEST(UploadFrame, RefusesBadFrames) {
  auto wrong_kind = frame_with(1);
  wrong_kind[0] = 'S';
  auto wrong_version = frame_with(1);
  wrong_version[1] = 2;
  // Leaves 19 bytes with the right kind and version, so only the size can be the reason for
  // refusal.
  auto short_by_one = frame_with(0);
  short_by_one.pop_back();
  struct Case {
    std::string_view name;
    std::vector<std::uint8_t> frame;
    std::string_view want;
  };
  const Case cases[] = {
      {"empty", {}, "not an upload frame"},
      {"19 bytes", short_by_one, "not an upload frame"},
      {"wrong kind", wrong_kind, "not an upload frame"},
      {"wrong version", wrong_version, "upload frame version 2 not understood"},
      {"262,165 bytes", frame_with(kMaxUploadPieceBytes + 1), "upload piece too large"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto read = parse_upload_frame(c.frame);
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error().code(), Errc::invalid_input);
    EXPECT_EQ(read.error().detail(), c.want);
  }
  // Exactly the header is an empty piece.
  const auto empty = parse_upload_frame(frame_with(0));
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->data.empty());
}

TEST(UploadFrame, BuildRefusesBadInput) {
  const std::vector<std::uint8_t> one = {1};
  // In turn: empty, too short, the right length with two characters that are not digits, and 34
  // valid digits. The third passes the length test and is refused by the decoding.
  for (std::string_view id : {"", "0011", "00112233445566778899aabbccddeeXX", "00112233445566778899aabbccddeeff00"}) {
    SCOPED_TRACE(id);
    const auto built = build_upload_frame(id, 0, one);
    ASSERT_FALSE(built.has_value());
    EXPECT_EQ(built.error().detail(), "share id is not 32 hexadecimal digits");
  }
  // The id is valid here because it is checked before the size.
  const auto too_large = build_upload_frame(kShareId, 0, std::vector<std::uint8_t>(kMaxUploadPieceBytes + 1));
  ASSERT_FALSE(too_large.has_value());
  EXPECT_EQ(too_large.error().detail(), "upload piece too large");
}

}  // namespace
}  // namespace lab::protocol
