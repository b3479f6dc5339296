/*
 * Checks the frame format from both ends: the encoder against bytes built by hand, and the two
 * readers against whole, cut-off and refused frames. The stream reader runs as a coroutine over
 * bytes in memory, so no real connection is needed. Tables drive the parser and picture cases,
 * where each result is turned into text and compared with the wanted text. File pieces are written
 * and read back at their size limits.
 */
#include "protocol/session_frame.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "protocol/picture_frame.hpp"
#include "protocol/validation.hpp"

namespace lab::protocol {
namespace {

// Built apart from the encoder, so that the tests can also make headers the encoder refuses to
// write, such as an unknown kind or a length over the limit.
std::string header(char kind, std::uint32_t length) {
  std::string out(1, kind);
  for (int k = 3; k >= 0; --k) out.push_back(static_cast<char>(length >> (8 * k)));
  return out;
}

TEST(SessionFrame, WritesKindLengthAndPayload) {
  auto frame = encode_session_frame(SessionFrameKind::file_piece, std::string_view("\x01\x02", 2));
  ASSERT_TRUE(frame);
  // The length 7 is given because the literal holds zero bytes; without it the string would end
  // after the first byte.
  EXPECT_EQ(*frame, std::string("\x46\x00\x00\x00\x02\x01\x02", 7));
  EXPECT_EQ(*encode_session_frame(SessionFrameKind::json, "{}"), header('J', 2) + "{}");
  EXPECT_EQ(*encode_session_frame(SessionFrameKind::picture, ""), header('P', 0));
  EXPECT_EQ(*encode_session_frame(SessionFrameKind::slide, "x"), header('S', 1) + "x");
}

// The reader's buffer is exactly the frame's length at every size class of
// the string: inside the short-string buffer, just past it (where a grown
// short string takes twice its room), and a whole slide.
TEST(SessionFrame, PayloadBufferHasTheFramesLength) {
  // In libstdc++ the short-string buffer holds 15 characters, and growing out of it makes room for
  // at least 30. At 16, 21 and 29 a string that took that room as its size would therefore come
  // out too long.
  for (const std::size_t length : {0UL, 1UL, 15UL, 16UL, 21UL, 29UL, 30UL, 31UL, 4'096UL, 1'572'874UL}) {
    SCOPED_TRACE(length);
    EXPECT_EQ(unfilled_payload(length).size(), length);
  }
}

// A stream over bytes already in memory, with the one call the reader needs.
struct BytesStream {
  std::string bytes;
  // Never passes bytes.size(), since a read that asks for more than is left fails first; the
  // subtraction in read_exact relies on this.
  std::size_t at = 0;
  boost::asio::awaitable<Result<>> read_exact(std::span<char> into) {
    // A short read fails as a whole: nothing is copied and the position stays where it was.
    if (bytes.size() - at < into.size()) co_return fail(Errc::closed, "the connection ended");
    std::memcpy(into.data(), bytes.data() + at, into.size());
    at += into.size();
    co_return Result<>{};
  }
};

// One buffer read into again and again: each frame's payload is exactly
// its own bytes, whether the one before was larger or smaller, and a
// frame no larger than one read before lands in the memory already there.
TEST(SessionFrame, BufferKeptFromFrameToFrame) {
  // The sizes fall, fall to zero, rise again below the first, and at last go past it, so the
  // buffer is both reused and outgrown.
  const std::vector<std::pair<SessionFrameKind, std::string>> frames = {
      {SessionFrameKind::slide, std::string(1'500'000, 'a')},
      {SessionFrameKind::json, "{}"},
      {SessionFrameKind::picture, ""},
      {SessionFrameKind::slide, std::string(1'400'000, 'b')},
      {SessionFrameKind::slide, std::string(kMaxSessionPayload, 'c')},
  };
  BytesStream stream;
  for (const auto& [kind, payload] : frames) stream.bytes += *encode_session_frame(kind, payload);
  // A header with no payload behind it. The kind must be refused from the header alone; a reader
  // that went on to the payload would report the end of the stream instead.
  stream.bytes += header('X', 1);

  boost::asio::io_context io;
  // The lambda holds references to the locals here, so it must finish before they go; io.run()
  // below returns only once the coroutine is done.
  auto reading = boost::asio::co_spawn(
      io,
      [&]() -> boost::asio::awaitable<void> {
        std::string buffer;
        const char* first_memory = nullptr;
        for (std::size_t k = 0; k < frames.size(); ++k) {
          SCOPED_TRACE(k);
          auto kind = co_await read_session_frame_into(stream, buffer);
          if (!kind) {
            ADD_FAILURE() << kind.error().describe();
            co_return;
          }
          EXPECT_EQ(*kind, frames[k].first);
          EXPECT_EQ(buffer, frames[k].second);
          if (k == 0) first_memory = buffer.data();
          // Frames 1 and 3 need less than the 1,500,000 bytes of frame 0, so the memory must not
          // move. Frame 4 needs more, so its address is not checked.
          if (k == 1 || k == 3) {
            EXPECT_EQ(buffer.data(), first_memory);
          }
        }
        auto refused = co_await read_session_frame_into(stream, buffer);
        EXPECT_FALSE(refused);
        if (!refused) {
          EXPECT_EQ(refused.error().code(), Errc::protocol);
          EXPECT_NE(refused.error().describe().find("unknown frame kind 0x58"), std::string::npos);
        }
        // The refused header used up the last five bytes, so this read finds none left and gets
        // the stream's own error.
        auto ended = co_await read_session_frame(stream);
        EXPECT_FALSE(ended);
        if (!ended) {
          EXPECT_EQ(ended.error().code(), Errc::closed);
        }
      },
      boost::asio::use_future);
  io.run();
  // Rethrows an exception that escaped the coroutine, which would otherwise pass unnoticed in the
  // future.
  reading.get();
}

TEST(SessionFrame, LimitHoldsBothWays) {
  const std::string largest(kMaxSessionPayload, 'a');
  auto written = encode_session_frame(SessionFrameKind::slide, largest);
  ASSERT_TRUE(written);
  EXPECT_EQ(written->size(), 5 + kMaxSessionPayload);
  auto read = parse_session_frame(*written);
  ASSERT_TRUE(std::holds_alternative<ReadFrame>(read));
  EXPECT_EQ(std::get<ReadFrame>(read).frame.payload.size(), kMaxSessionPayload);

  const std::string over(kMaxSessionPayload + 1, 'a');
  auto refused = encode_session_frame(SessionFrameKind::slide, over);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), SessionFrameError(session_frame_error::TooLarge{1'576'961}));
  // Only the header is given, yet the answer is an error and not "bytes end too early": the length
  // is judged before the missing payload is noticed.
  auto refused_read = parse_session_frame(header('S', 1'576'961));
  ASSERT_TRUE(std::holds_alternative<SessionFrameError>(refused_read));
  EXPECT_EQ(pipe_frame_error_text(std::get<SessionFrameError>(refused_read)),
            "frame of 1576961 bytes is larger than 1576960");
}

TEST(SessionFrame, ReaderTable) {
  struct Case {
    std::string_view name;
    std::string bytes;
    std::string want;  // "frame K n", an error text, or "end"
  };
  // In "one frame of two" the input is 12 bytes and the first frame takes 6, so the second must be
  // left unread. In the first case both kind and length are bad, and the kind is the one reported.
  const std::vector<Case> cases = {
      {"unknown kind before a bad length", header('X', 0xFFFFFFFF), "unknown frame kind 0x58"},
      {"low kind byte", header('\x0a', 1), "unknown frame kind 0x0a"},
      {"too large", header('J', 2'000'000), "frame of 2000000 bytes is larger than 1576960"},
      {"empty payload", header('P', 0), "frame P 0"},
      {"one frame of two", header('J', 1) + "x" + header('J', 1) + "y", "frame J 1"},
      {"ends before a header", "", "end"},
      {"ends after 3 header bytes", header('J', 4).substr(0, 3), "end"},
      {"ends inside the payload", header('F', 4) + "ab", "end"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto read = parse_session_frame(c.bytes);
    std::string got;
    // The three alternatives of the result are folded into one string, so that a wrong alternative
    // shows up as a plain text mismatch.
    if (auto* frame = std::get_if<ReadFrame>(&read)) {
      got = "frame " + std::string(1, session_frame_byte(frame->frame.kind)) + " " +
            std::to_string(frame->frame.payload.size());
      EXPECT_EQ(frame->used, 5 + frame->frame.payload.size());
    } else if (auto* error = std::get_if<SessionFrameError>(&read)) {
      got = pipe_frame_error_text(*error);
    } else {
      got = "end";
    }
    EXPECT_EQ(got, c.want);
  }
}

TEST(SessionFrame, DebugFormNamesTheVariantAndItsNumber) {
  // The debug form prints the byte in decimal, 0x58 as 88, while the display text has it in hex.
  EXPECT_EQ(debug_text(session_frame_error::UnknownKind{0x58}), "UnknownKind(88)");
  EXPECT_EQ(debug_text(session_frame_error::TooLarge{2'000'000}), "TooLarge(2000000)");
}

TEST(FilePiece, WritesIndexThenBytesAndReadsBack) {
  const std::string data(kMaxFilePieceData, 'z');
  const auto payload = write_file_piece(0x0102, data);
  ASSERT_EQ(payload.size(), 2 + kMaxFilePieceData);
  EXPECT_EQ(payload.substr(0, 2), "\x01\x02");
  auto piece = read_file_piece(payload);
  ASSERT_TRUE(piece);
  EXPECT_EQ(piece->index, 0x0102);
  EXPECT_EQ(piece->data, data);
  // One byte is too short for the index, and one byte past the largest piece is too long; both
  // give none.
  EXPECT_FALSE(read_file_piece("\x01"));
  EXPECT_FALSE(read_file_piece(payload + "z"));
  // An index of 5 with no data is accepted. The length is given because the literal starts with a
  // zero byte.
  EXPECT_TRUE(read_file_piece(std::string("\x00\x05", 2)));
}

TEST(CheckPicture, RulesInOrder) {
  const std::string jpeg = "\xFF\xD8\xFF\xE0";
  struct Case {
    std::string_view name;
    std::uint16_t width, height;
    std::uint8_t format;
    std::string picture;
    std::string want;  // "" accepted
  };
  // Some rows break two rules at once to fix the order: width 0 with an empty picture must report
  // the size. The size rows subtract 4 because `jpeg` is already four bytes, so 262,144 in all
  // passes and 262,145 does not. The signature rows sit on either side of the shortest accepted
  // form, such as 11 and 12 bytes for WebP.
  const std::vector<Case> cases = {
      {"largest size", 1920, 1920, kFormatJpeg, jpeg, ""},
      {"too wide", 1921, 10, kFormatJpeg, jpeg, "picture size 1921\u00d710 not allowed"},
      {"size before empty", 0, 10, kFormatJpeg, "", "picture size 0\u00d710 not allowed"},
      {"empty", 10, 10, kFormatJpeg, "", "picture is empty"},
      {"largest picture", 10, 10, kFormatJpeg, jpeg + std::string(262'144 - 4, 'x'), ""},
      {"one byte too many", 10, 10, kFormatJpeg, jpeg + std::string(262'145 - 4, 'x'),
       "picture of 262145 bytes is larger than 262144"},
      {"JPEG of FF D8 alone", 10, 10, kFormatJpeg, "\xFF\xD8", "picture bytes do not match their format"},
      {"WebP of 11 bytes", 10, 10, kFormatWebp, "RIFF\x01\x02\x03\x04WEB", "picture bytes do not match their format"},
      {"WebP of 12 bytes", 10, 10, kFormatWebp, "RIFF\x01\x02\x03\x04WEBP", ""},
      {"PNG", 10, 10, kFormatPng, "\x89PNG\r\n\x1a\n", ""},
      {"PNG cut short", 10, 10, kFormatPng, "\x89PNG\r\n\x1a", "picture bytes do not match their format"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ThumbnailFrame thumbnail{
        .taken_at = 1, .width = c.width, .height = c.height, .format = c.format, .picture = c.picture};
    auto checked = check_picture(thumbnail);
    // An accepted picture becomes the empty string, so one comparison covers both acceptance and
    // the exact error.
    EXPECT_EQ(checked ? std::string() : frame_error_text(checked.error()), c.want);
    // The frame reader applies the same rules.
    auto read = read_thumbnail_frame(write_thumbnail_frame(thumbnail));
    EXPECT_EQ(read ? std::string() : frame_error_text(read.error()), c.want);
  }
}

}  // namespace
}  // namespace lab::protocol
