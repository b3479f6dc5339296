/*
 * Tests the validation helpers mostly through tables of inputs and expected results, with a trace
 * naming the case that fails. The tables pair values at a limit with values one past it, and use
 * multi-byte characters to tell counting characters from counting bytes. Expected error texts are
 * compared in full, so a change of wording has to be made here too. The device view is checked
 * through its written JSON.
 */
#include "protocol/validation.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "protocol/json_codec.hpp"
#include "protocol/records.hpp"

namespace lab::protocol {
namespace {

TEST(Validation, DeviceIds) {
  struct Case {
    std::string id;
    bool valid;
  };
  // 64 and 65 bytes lie on either side of the limit. The last four each contain something outside
  // the allowed set: a space, a slash, a non-ASCII letter and a newline.
  const Case cases[] = {
      {"PC-01.lab_2", true},
      {std::string(64, 'a'), true},
      {"0123456789abcdef0123456789abcdef", true},
      {"", false},
      {std::string(65, 'a'), false},
      {"pc 1", false},
      {"pc/1", false},
      {"p\u00e9", false},
      {"pc\n", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(valid_device_id(c.id), c.valid);
  }
}

TEST(Validation, LabNameRule) {
  struct Case {
    std::string in;
    std::optional<std::string> want;  // none: refused
  };
  // The no-break space and the ideographic space show that trimming goes beyond ASCII. A tab
  // between other characters is not trimmed and causes a refusal.
  const Case cases[] = {
      {"  Room 3  ", "Room 3"},       {std::string(60, 'x'), std::string(60, 'x')},
      {"\u00a0Lab 1\u3000", "Lab 1"}, {std::string(61, 'x'), std::nullopt},
      {"Room\t3", std::nullopt},      {"Room\u00853", std::nullopt},  // U+0085 inside is a control character
      {"   ", std::nullopt},          {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    const auto got = check_name_length(c.in);
    // The ASSERT in each branch stops the test before the value or the error is read from a result
    // that does not hold it.
    if (c.want) {
      ASSERT_TRUE(got.has_value());
      EXPECT_EQ(*got, *c.want);
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().code(), Errc::invalid_input);
      EXPECT_EQ(got.error().detail(), "Enter a lab name of up to 60 characters.");
    }
  }
  // Sixty two-byte characters are sixty characters.
  std::string accented;
  // 120 bytes in all, which a limit counted in bytes would refuse.
  for (int i = 0; i < 60; ++i) accented += "\u00e9";
  EXPECT_TRUE(check_name_length(accented).has_value());
}

TEST(Validation, MessageLengthCountsCharacters) {
  std::string two_byte;
  // 1000 bytes but exactly 500 characters, so still allowed.
  for (int i = 0; i < 500; ++i) two_byte += "\u00e9";
  EXPECT_TRUE(check_message_length(two_byte).has_value());
  EXPECT_TRUE(check_message_length(std::string(500, 'a')).has_value());
  const auto refused = check_message_length(std::string(501, 'a'));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().detail(), "text is longer than 500 characters");
}

TEST(Validation, TruncatesAtCharacterBoundaries) {
  // The result is three bytes long, since the second character takes two. A cut after two bytes
  // would split it.
  EXPECT_EQ(truncate_chars("h\u00e9llo", 2), "h\u00e9");
  // One character here is four bytes in UTF-8.
  EXPECT_EQ(truncate_chars("\U0001F600\U0001F600", 1), "\U0001F600");
  EXPECT_EQ(truncate_chars("ab", 10), "ab");
  EXPECT_EQ(truncate_chars("ab", 0), "");
}

TEST(Validation, CleansHardwareTexts) {
  struct Case {
    std::string in;
    std::optional<std::string> want;
  };
  // Several cases depend on the order of steps. In the one with 100 times "q" and an "r", the cut
  // to 64 removes the "r" and leaves a single repeated letter. In the one with 63 times "a", the
  // two leading spaces are trimmed before the cut, so "b" is the 64th character and stays.
  const Case cases[] = {
      {"To Be Filled By O.E.M.", std::nullopt},
      {"Default String", std::nullopt},
      {"  N/A ", std::nullopt},
      {"1234567890", std::nullopt},
      {" Acme Inc. ", "Acme Inc."},
      {"0000000", std::nullopt},
      {"xxxx", std::nullopt},
      {"XxXx", std::nullopt},  // repeats one character once lower-cased
      {"7", "7"},
      {"\u00c9", std::nullopt},  // one character, but not one byte long
      {"Lenovo\a", "Lenovo"},
      {"Ac\u0085me", "Acme"},
      {"\t\n", std::nullopt},
      {"", std::nullopt},
      {std::string(100, 'q') + "r", std::nullopt},  // cut to 64 first, then the repeat test
      {std::string(50, 'a') + std::string(50, 'b'), std::string(50, 'a') + std::string(14, 'b')},
      {"  " + std::string(63, 'a') + "bc", std::string(63, 'a') + "b"},
      {"  Mixed CASE  ", "Mixed CASE"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(clean_hardware_text(c.in), c.want);
  }
}

TEST(Validation, CleansHardwareRecords) {
  // Both names are placeholders, so the record is dropped even though the serial is usable.
  const auto none = clean_hardware({.maker = "System manufacturer", .model = "System Product Name", .serial = "SN42"});
  EXPECT_FALSE(none.has_value());

  // One usable name is enough to keep the record. The placeholder maker becomes an empty string,
  // while the repeated-digit serial becomes none.
  const auto model_only = clean_hardware({.maker = "System manufacturer", .model = " Box 9 ", .serial = "0000"});
  ASSERT_TRUE(model_only.has_value());
  EXPECT_EQ(model_only->maker, "");
  EXPECT_EQ(model_only->model, "Box 9");
  EXPECT_EQ(model_only->serial, std::nullopt);

  // An empty model counts as missing and comes back as an empty string.
  const auto full = clean_hardware({.maker = "Acme", .model = "", .serial = " SN-1 "});
  ASSERT_TRUE(full.has_value());
  EXPECT_EQ(full->maker, "Acme");
  EXPECT_EQ(full->model, "");
  EXPECT_EQ(full->serial, "SN-1");
}

TEST(Validation, CleansReportTexts) {
  EXPECT_EQ(clean_report_text("  Linux\t6.1 \n"), "Linux6.1");  // a tab inside is removed
  // The cut at 60 falls after the first of the two spaces, and the last trim takes that space
  // away.
  EXPECT_EQ(clean_report_text(std::string(59, 'a') + "  tail"), std::string(59, 'a'));
  // The spaces lie inside the control characters, so they reach the ends only once those are
  // removed; the last trim then drops them.
  EXPECT_EQ(clean_report_text("\x01 x \x02"), "x");
}

TEST(Validation, Hexadecimal) {
  const std::vector<std::uint8_t> bytes = {0x00, 0xFF, 0xAB};
  EXPECT_EQ(hex_encode(bytes), "00ffab");
  EXPECT_EQ(hex_encode({}), "");
  EXPECT_EQ(hex_decode("00FFab"), bytes);
  // Empty input decodes to an empty vector, which is a success and differs from none.
  EXPECT_EQ(hex_decode(""), std::vector<std::uint8_t>{});

  // An odd length here, and in the next line an even length with characters that are not digits.
  EXPECT_EQ(hex_decode("abc"), std::nullopt);
  EXPECT_EQ(hex_decode("zz"), std::nullopt);
  // 8194 is even and the text is all digits, so only the length limit can refuse it. 8193 would be
  // refused for being odd as well.
  EXPECT_EQ(hex_decode(std::string(8194, '0')), std::nullopt);
  const auto largest = hex_decode(std::string(8192, 'f'));
  ASSERT_TRUE(largest.has_value());
  EXPECT_EQ(largest->size(), 4096u);
}

TEST(Validation, ClockNeverGoesBelowZero) {
  using std::chrono::system_clock;
  EXPECT_EQ(unix_ms(system_clock::time_point{}), 0u);
  // One hour before the epoch; a plain cast to unsigned would give an enormous number here.
  EXPECT_EQ(unix_ms(system_clock::time_point{} - std::chrono::hours(1)), 0u);
  EXPECT_EQ(unix_ms(system_clock::time_point{} + std::chrono::milliseconds(1'700'000'000'123)), 1'700'000'000'123u);
  // Reads the real clock, so it passes only on a machine whose clock is set later than this value.
  EXPECT_GT(now_ms(), 1'700'000'000'000u);
}

// A fresh view takes what the PC said about itself and nothing else; the
// whole view as the hub writes it shows every member's starting value.
TEST(Validation, NewDeviceRecordStartsOnlineWithNothingReported) {
  struct Case {
    std::string_view name;
    DeviceInfo info;
    std::string_view written;
  };
  // The first case gives a MAC address that must not appear in the JSON, and a placeholder maker
  // that must come through unchanged because no cleaning happens here. The second leaves both
  // members at their defaults, and the hardware is written as null.
  const Case cases[] = {
      {"every member reported",
       {.id = "PC-01.lab_2",
        .hostname = "LAB-01",
        .os = "Windows 11 Pro",
        .agent_version = "0.1.10",
        .mac = "00:11:22:33:44:55",
        .hardware = Hardware{"To Be Filled By O.E.M.", "Desk 5", "SN-1"}},
       R"({"id":"PC-01.lab_2","hostname":"LAB-01","name":null,"os":"Windows 11 Pro","agent_version":"0.1.10",)"
       R"("presence":"online","user":null,"app":null,"locked":false,"hand":null,"cpu_percent":0.0,"mem_used_mb":0,)"
       R"("mem_total_mb":0,"student_app":false,"last_seen":1700000000000,)"
       R"("hardware":{"maker":"To Be Filled By O.E.M.","model":"Desk 5","serial":"SN-1"},"power":null,)"
       R"("internet_off":false,"blocked":[],"can_control":false,"controlled_by":null,"user_admin":false})"},
      {"no MAC address and no hardware",
       {.id = "d2", .hostname = "A-PC", .os = "Windows 10", .agent_version = "0.1.9"},
       R"({"id":"d2","hostname":"A-PC","name":null,"os":"Windows 10","agent_version":"0.1.9",)"
       R"("presence":"online","user":null,"app":null,"locked":false,"hand":null,"cpu_percent":0.0,"mem_used_mb":0,)"
       R"("mem_total_mb":0,"student_app":false,"last_seen":1700000000000,"hardware":null,"power":null,)"
       R"("internet_off":false,"blocked":[],"can_control":false,"controlled_by":null,"user_admin":false})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const DeviceView view = new_device_record(c.info, 1'700'000'000'000);
    // Compares the whole text, so the order of the members and the form of the numbers matter too,
    // such as 0.0 for the load.
    EXPECT_EQ(write_json(view), c.written);
    EXPECT_EQ(view.hardware, c.info.hardware);
  }
}

TEST(Validation, WordsFrameErrors) {
  struct Case {
    PictureFrameError error;
    std::string_view want;
  };
  // Version and format are one-byte values and must be printed as numbers, not as characters. The
  // sizes are only put into words: frame_error_text does not check them against a limit.
  const Case cases[] = {
      {frame_error::TooShort{}, "frame too short"},
      {frame_error::NotThumbnail{}, "not a thumbnail frame"},
      {frame_error::Version{2}, "thumbnail version 2 not supported"},
      {frame_error::Format{255}, "image format 255 not supported"},
      {frame_error::Size{0, 1080}, "picture size 0\u00d71080 not allowed"},
      {frame_error::TooLarge{262'145}, "picture of 262145 bytes is larger than 262144"},
      {frame_error::Empty{}, "picture is empty"},
      {frame_error::MagicMismatch{}, "picture bytes do not match their format"},
      {frame_error::BadDeviceId{}, "device id not valid"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(frame_error_text(c.error), c.want);
  }
  // The same text that slide_frame_error returns for a picture without the FF D8 start.
  EXPECT_EQ(slide_error(), "slide is not a JPEG");
}

}  // namespace
}  // namespace lab::protocol
